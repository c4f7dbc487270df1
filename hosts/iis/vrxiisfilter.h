#pragma once
// Serves the content file for tracking images: in the URL-map notification the filter
// rewrites the physical path that the server mapped a ".gif" URL to, so that every tracking
// image is answered with the one content file ("contentfilename"). In the hosted model, where
// a tracking URL's first segment is a site's KRV ID and no such directory exists, every URL is
// flattened onto the web root by its last component.
//
// The web root is process-wide: computed under its lock from the first URL-map notification
// of the hosted model whose physical path ends with its URL, and set once. The computed flag
// is atomic and set last, so that readers who find it set read the text without the lock.
#include <cstddef>
#include <string>

#include "IsapiFilter.h"

class vrxiisfilter {
public:
    // Rewrites the notification's physical path in place; throws 1000 when the new path does
    // not fit its buffer, or (not hosted) when the path of a ".gif" holds no backslash. The
    // path is unchanged when it throws.
    static void RemapURL(isapi::HTTP_FILTER_URL_MAP* notification);

    // The web root, computed from this URL and physical path when not known yet. Empty while
    // it is unknown: the path does not end with the URL, or nothing would be left before it.
    static const std::string& GetWebRoot(const char* url, const char* physicalPath);
    static std::size_t GetWebRootLength();

    // Forgets the web root, so that a test can start over. Not while requests run.
    static void ResetWebRootForTesting();
};
