#include "vrxExceptionController.h"

#include <cstdio>
#include <set>
#include <string>

#include "ThreadSafety.h"
#include "vrxDebugLog.h"
#include "vrxMessageDef.h"
#include "whException.h"

namespace {

constexpr std::size_t kReportBuffer = 10000;

platform::ReentrantMutex g_controllerLock;  // serialises whole reports; taken before the audit-file lock

// The configuration failures already said on the console, guarded by g_controllerLock. A load
// that failed is tried again by every later getter, on any thread, and each attempt and each
// catcher reports it: the process says each failure once instead of at every retry.
// Never destroyed, so that a report made while the process exits still finds it.
std::set<std::string>& SaidConfigFailures() KRV_REQUIRES(g_controllerLock) {
    static auto* said = new std::set<std::string>;
    return *said;
}

bool IsConfigurationFailure(std::int32_t number) {
    return number == 1011 || number == 1012;
}

std::string FailureKey(const whException& e) {
    return std::to_string(e.GetMessageNumber()) + '\n' + e.GetMessage() + '\n' + e.GetSourceFile() + '\n' +
           std::to_string(e.GetSourceLine());
}

std::string BuildReport(const whException& e, const vrxMethodContext& context) {
    // Every field may carry outside text; the report's own line breaks are the only ones left.
    const std::string message = EscapeControlCharacters(e.GetMessage().c_str());
    const std::string catcherClass = EscapeControlCharacters(context.GetClassName().c_str());
    const std::string catcherMethod = EscapeControlCharacters(context.GetMethodName().c_str());
    const std::string sourceClass = EscapeControlCharacters(e.GetClassName().c_str());
    const std::string sourceMethod = EscapeControlCharacters(e.GetMethodName().c_str());
    const std::string sourceFile = EscapeControlCharacters(e.GetSourceFile().c_str());
    char report[kReportBuffer];
    std::snprintf(report, sizeof report,
                  "%s\nCurrent Method: %s::%s\nSource Method : %s::%s\nSource File   : %s\nSource Line   : %d",
                  message.c_str(), catcherClass.c_str(), catcherMethod.c_str(), sourceClass.c_str(),
                  sourceMethod.c_str(), sourceFile.c_str(), static_cast<int>(e.GetSourceLine()));
    return report;
}

}  // namespace

void vrxExceptionController::ProcessException(const whException& e, const vrxMethodContext& context) {
    try {
        const std::int32_t number = e.GetMessageNumber();
        if (!IsConfigurationFailure(number)) {
            // Make sure the log exists before the controller lock is taken: creating it reads
            // the configuration, whose own failure report needs this lock.
            vrxDebugLog::IsLogLevel(0);
        }

        platform::MutexLock guard(g_controllerLock);
        const std::string report = BuildReport(e, context);
        if (IsConfigurationFailure(number)) {
            // The log depends on the configuration: its failures can only be said on the console.
            if (!SaidConfigFailures().insert(FailureKey(e)).second) return;
            vrxDebugLog::WriteToConsole(report.c_str());
        } else if (number >= 1000) {
            vrxDebugLog::LogMessageRaw(MESS_ERROR_EXCEPTION, report.c_str());
        } else if (number >= 100) {
            vrxDebugLog::LogMessageRaw(MESS_WARN_EXCEPTION, report.c_str());
        } else {
            vrxDebugLog::LogMessageRaw(MESS_DEBUG_EXCEPTION, report.c_str());
        }
    } catch (const whException& second) {
        std::fprintf(stderr,
                     "vrxExceptionController::ProcessException()  Failed to write exception to debug log file: %s\n",
                     second.GetMessage().c_str());
    } catch (...) {
        std::fprintf(stderr, "Caught unknown exception in vrxExceptionController::ProcessException()\n");
    }
}

void vrxExceptionController::ResetForTesting() {
    platform::MutexLock guard(g_controllerLock);
    SaidConfigFailures().clear();
}
