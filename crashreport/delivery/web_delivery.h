#pragma once
// Web delivery: the attachment files uploaded by HTTP or HTTPS as one
// multipart/form-data POST, or by FTP as one remote file each, through
// libcurl loaded at run time. Errors carry the Windows Internet codes and
// texts: a curl failure its mapped code, a server that does not answer 200
// its status, -1 when libcurl is missing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crashreport/delivery/delivery_types.h"

namespace crashreport {
class TTavrelModuleOptions;
}

namespace crashreport::delivery {

struct TWebURL {
    std::string Scheme, UserName, Password, Host, Path;
    std::uint32_t Port = 0;
};

// Reads "scheme://user:password@host/path" (each part optional as the
// reader allows); false when a port at the end is not a number.
bool ParseWebURL(const std::string& url, TWebURL& parsed);

// "---------------------------" and three groups of 4 hexadecimal digits.
std::string MakeFormBoundary();

// The form-data body: the extra fields (as many as the shorter list), one
// part "tl_upload_file_<i>" per attachment that exists, the closing line.
std::string BuildFormData(const std::vector<std::string>& files, const std::vector<std::string>& names,
                          const std::vector<std::string>& fieldNames, const std::vector<std::string>& fieldValues,
                          const std::string& boundary);

// The text of a result code: the server's last reply when there is one,
// else the table text; empty for an unknown code.
std::string WinInetErrorText(int code, const std::string& lastResponse = {});

// stage 0: connecting (total); 1: connected; 2: sending (total, done).
using TWebProgress = std::function<void(int stage, std::uint64_t total, std::uint64_t done)>;

struct TWebUploadResult {
    int Code = 0; // 0, -1, a Windows Internet code or an HTTP status
    std::string ErrorText;
    std::string Transcript; // the exchange, credentials hidden
};

TWebUploadResult HttpUploadFiles(const std::string& host, const std::string& path, const std::string& userName,
                                 const TWebProgress& progress, const std::vector<std::string>& fieldValues,
                                 const std::vector<std::string>& fieldNames,
                                 const std::vector<std::string>& attachmentNames,
                                 const std::vector<std::string>& attachmentFiles, bool secure, std::uint32_t port,
                                 const std::string& password);

TWebUploadResult FtpUploadFiles(const std::string& host, const std::string& folder, const std::string& userName,
                                const TWebProgress& progress, const std::vector<std::string>& attachmentNames,
                                const std::vector<std::string>& attachmentFiles, std::uint32_t port,
                                const std::string& password);

// The dispatcher: true when the upload succeeded. A failure is recorded as
// the warning eeWebHTTPError, eeWebHTTPSError or eeWebFTPError with
// "<protocol> error code: <code> (<text>)" and the exchange.
bool SendByWeb(const TTavrelModuleOptions& options, const TDeliveryReport& report, TSendDialog* dialog = nullptr,
               const TDeliveryEvents& events = {});

} // namespace crashreport::delivery
