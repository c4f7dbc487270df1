#pragma once
// The details of a hit that bad-hit and cookie reports carry, read from the request record.
// Works on the caller's record and text only and takes no lock.
#include <string>

class vrxRequestData;

// Appends "\nClient IP: " address (" (" user agent ")"), "\nURI: " URI, "\nCookie: " and the
// Cookie header without the visitor-tracking cookies. The client's texts are escaped here
// (control characters as in EscapeControlCharacters), so report the text with
// vrxDebugLog::LogMessageRaw: its own line breaks are meant. Throws 1013 for a record that no
// adapter has bound.
void AppendHitDetails(vrxRequestData& record, std::string& text);
