#pragma once
// What the site map knows of a hit's per-site record: one setter per site-list column, called
// with the row's values in this order, then SetInSiteMap. Keeping the site map on this narrow
// interface spares it any knowledge of the request side.
//
// Not owned through this interface: the destructor is protected and not virtual.
#include <string>

class vrxSiteSettings {
public:
    virtual void SetKRVId(const std::string& value) = 0;
    virtual void SetTagId(const std::string& value) = 0;
    virtual void SetFirstWeekday(const std::string& value) = 0;
    virtual void SetSchedulePriority(const std::string& value) = 0;
    virtual void SetRealtimeId(const std::string& value) = 0;
    virtual void SetDataCollection(const std::string& value) = 0;
    virtual void SetTimezone(const std::string& value) = 0;
    virtual void SetKRVEnabled(const std::string& value) = 0;
    virtual void SetFullyMigrated(const std::string& value) = 0;
    virtual void SetCookiesEnabled(const std::string& value) = 0;
    virtual void SetVisitorSessionLength(const std::string& value) = 0;
    virtual void SetInSiteMap(bool inSiteMap) = 0;

protected:
    vrxSiteSettings() = default;
    vrxSiteSettings(const vrxSiteSettings&) = default;
    vrxSiteSettings& operator=(const vrxSiteSettings&) = default;
    ~vrxSiteSettings() = default;
};
