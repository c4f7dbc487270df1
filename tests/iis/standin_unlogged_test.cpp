// The IIS filter in the stand-in server when the write of a hit's line throws rather than
// failing on the disk: the hit is answered all the same and counted as not logged. The filter
// library is driven through a thin shim of its own entry points, which lets the request's
// binding end while the line is being made, so that the record is no longer valid there.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "LogLines.h"
#include "TempDir.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"
                                "[logserver]\ntrackhitcount = true\ntrackfirsttimecookies = false\n"
                                "logelementcount = 1\n"
                                "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"));

constexpr char kContent[] = "GIF89a-content";

// The filter library's entry points, and the server's own variable call of the request whose
// binding the shim ends (one worker thread).
krvtest::IisFilterEntryPoints g_filter;
isapi::GetServerVariableFn g_serverVariable = nullptr;

// Only the line reads the user agent: the server answers the request with a 303 of its own
// first, which ends the thread's binding to it, and the line's next look at the request (its
// Cookie header, asked for again while a request has none) finds no request bound.
isapi::BOOL VariableAfterUnbinding(isapi::HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                                   isapi::DWORD* size) {
    if (std::strcmp(name, "HTTP_USER_AGENT") == 0 && context->GetServerVariable == &VariableAfterUnbinding) {
        context->GetServerVariable = g_serverVariable;
        isapi::HTTP_FILTER_SEND_RESPONSE redirect{};
        redirect.HttpStatus = 303;
        g_filter.httpFilterProc(context, isapi::SF_NOTIFY_SEND_RESPONSE, &redirect);
    }
    return g_serverVariable(context, name, buffer, size);
}

isapi::BOOL Version(isapi::HTTP_FILTER_VERSION* version) {
    return g_filter.getFilterVersion(version);
}

isapi::DWORD Proc(isapi::HTTP_FILTER_CONTEXT* context, isapi::DWORD type, void* notification) {
    char query[256];
    isapi::DWORD size = sizeof query;
    if (type == isapi::SF_NOTIFY_SEND_RESPONSE && context->GetServerVariable(context, "QUERY_STRING", query, &size) &&
        std::strstr(query, "krvuri=/unbound") != nullptr) {
        g_serverVariable = context->GetServerVariable;
        context->GetServerVariable = &VariableAfterUnbinding;
    }
    return g_filter.httpFilterProc(context, type, notification);
}

isapi::BOOL Terminate(isapi::DWORD flags) {
    return g_filter.terminateFilter(flags);
}

// Of two hits, the second's line cannot be made: it is answered with the content file, and the
// hit counts hold one logged hit and one not logged.
TEST(UnloggedHitInStandIn, AHitWhoseLineWriteThrowsIsAnsweredAndCountedAsNotLogged) {
    void* library = ::dlopen(KRV_IIS_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    g_filter.getFilterVersion =
        reinterpret_cast<isapi::GetFilterVersionFn>(::dlsym(library, isapi::kGetFilterVersionName));
    g_filter.httpFilterProc = reinterpret_cast<isapi::HttpFilterProcFn>(::dlsym(library, isapi::kHttpFilterProcName));
    g_filter.terminateFilter =
        reinterpret_cast<isapi::TerminateFilterFn>(::dlsym(library, isapi::kTerminateFilterName));
    krvtest::TempDir content;
    krvtest::WriteFile(content / "qz_krv.gif", kContent);
    krvtest::IisStandIn::Options options;
    options.entryPoints = {&Version, &Proc, &Terminate};
    options.contentDir = content.Path();
    options.threads = 1;
    krvtest::IisStandIn server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    {
        krvtest::HttpClient client(server.Port());
        const krvtest::HttpResponse logged = client.Get("/krv.gif?krvuri=/logged.htm");
        EXPECT_EQ(logged.status, 200);
        const krvtest::HttpResponse unbound = client.Get("/krv.gif?krvuri=/unbound.htm");
        EXPECT_EQ(unbound.status, 200);
        EXPECT_EQ(unbound.body, kContent);
    }
    server.Stop();
    ::dlclose(library);

    const std::vector<std::string> lines = krvtest::LogFileLines(krvtest::ConfiguredRoot::RootPath() + "/weblog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" /logged.htm "), std::string::npos) << lines[0];
    EXPECT_EQ(krvtest::ConfiguredRoot::HitCount("0"), 1);
    EXPECT_EQ(krvtest::ConfiguredRoot::HitCount("1000000"), 1);
    // The write is what threw.
    EXPECT_EQ(
        krvtest::ConfiguredRoot::AuditOccurrences("The HTTP_FILTER_CONTEXT structure must be set prior to "
                                                  "calling this method.\nCurrent Method: vrxLogRecord::WriteLogRecord"),
        1u);
}

}  // namespace
