// vrx_rotate root aprDirectory [libraryName]
//
// Exit codes: 1 after the input ended (or failed), and after missing or wrong arguments or a
// failed start of the program itself (library, runtime, user), with a line on standard error;
// 2 after an error that the rotator does not handle itself. A collector that cannot start (its
// configuration) and a log file that cannot be opened or written do not end it: it reads on,
// drops and counts the lines, and tries again.
#include <cstdio>
#include <memory>
#include <new>

#include "vrxExceptionController.h"
#include "vrxRotateApp.h"
#include "whException.h"

int main(int argc, char** argv, char** envp) {
    vrxRotateApp::SetStopSignalsAside();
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
