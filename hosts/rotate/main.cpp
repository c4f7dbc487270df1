// vrx_rotate root aprDirectory [libraryName]
//
// Exit codes: 1 after the input ended (or failed) and after a failed start-up; 2 after an
// error of the collector's start (reported to the audit log), such as its configuration. A
// log file that cannot be opened or written once the rotator reads does not end it.
#include <cstdio>
#include <memory>
#include <new>

#include "vrxExceptionController.h"
#include "vrxRotateApp.h"
#include "whException.h"

int main(int argc, char** argv, char** envp) {
    std::unique_ptr<vrxRotateApp> app;
    try {
        app = std::make_unique<vrxRotateApp>();
        if (!app->Initialize(argc, argv, envp)) return 1;
        const int result = app->Run();
        app->Shutdown();
        return result;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrx_rotate", "main()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrx_rotate::main()\n", stderr);
    }
    // The runtime ends before its library goes, then the collector closes what it can.
    app.reset();
    vrxRotateApp::TerminateAtExit();
    return 2;
}
