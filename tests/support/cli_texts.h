// Texts the client qevCli prints, as the client's and the end-to-end tests expect them.
//
// Thread-safety: constants.
#ifndef QEV_TESTS_SUPPORT_CLI_TEXTS_H
#define QEV_TESTS_SUPPORT_CLI_TEXTS_H

namespace qevtest {

// The line after a request was handed to the daemon, and after one that was not.
constexpr char kSent[] = "qevCli: Test Event sent to RMC. Please check logs for details.\n";
constexpr char kFailed[] = "QEV CLI failed. Please check log for details.\n";

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_CLI_TEXTS_H
