/*
 * Creates the client for a security type from a table of constructors, and returns it owned by a
 * unique_ptr.
 */
#include "FtpClient.h"
#include "FtpsClient.h"
#include "KtxFtpClient.h"
#include "SftpClient.h"

namespace {

template <class T> TCustomFtpClient *Make(TLogger *ALogger)
{
    return new T(ALogger);
}

} // namespace

const TFtpClientFactory FtpClientClasses[FtpSecurityCount] = {&Make<TFtpClient>, &Make<TSftpClient>,
                                                            &Make<TFtpsClient>};

std::unique_ptr<TCustomFtpClient> MakeFtpClient(TFtpSecurity Security, TLogger *Logger)
{
    // Values at or past FtpSecurityCount fall back to fsFTP instead of indexing past the table.
    const int index = Security < FtpSecurityCount ? int(Security) : int(fsFTP);
    return std::unique_ptr<TCustomFtpClient>(FtpClientClasses[index](Logger));
}
