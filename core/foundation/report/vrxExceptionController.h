#pragma once
// Turns a caught whException into one multi-line report ("Current Method", "Source Method",
// "Source File", "Source Line") and sends it to the debug log by its number: 1000 and above
// as an error, 100-999 as a warning, below 100 as information. Failures of the configuration
// itself (1011, 1012) go to standard error, since the log depends on them; the same failure
// is said there once per process, not again at each retry or each catcher higher up.
class whException;
class vrxMethodContext;

class vrxExceptionController {
public:
    // Never throws; a report that cannot be written is lost with a line on standard error.
    static void ProcessException(const whException& e, const vrxMethodContext& context);

    // Forgets the configuration failures already said (tests only).
    static void ResetForTesting();
};
