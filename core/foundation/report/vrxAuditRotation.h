#pragma once
// The time-stamped names that a rotated audit file is moved to.
#include <ctime>
#include <string>

// directory (ending in a separator) + prefix + "-yyyy-mm-dd-hh-0mmss-" + host + extension;
// for instance krv-2004-01-05-10-03015-web1.audit. The host is the log server's host name.
void MakeTimestampedAuditFileName(const char* directory, const char* prefix, const char* extension, const std::tm& time,
                                  std::string& out);
void MakeTimestampedAuditFileName(const char* directory, const char* prefix, const char* extension, const std::tm& time,
                                  const char* host, std::string& out);

// Moves from to a free name: target itself, or target with "-1", "-2"... before its
// extension when a file of that name exists; never overwrites. Gives the name used, or an
// empty text when the move failed (errno set).
std::string MoveToFreeName(const std::string& from, const std::string& target);
