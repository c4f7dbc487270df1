#pragma once
// Log file names: which rotation period a file holds, told by its name.
#include <ctime>
#include <vector>

#include "vrxStringBuffer.h"

// Builds the full path of a log file into `name`; `period` is one of the period numbers of
// vrxLogRotationSettings. `directory` ends with a separator; `time` is local or UTC as the
// caller chooses by "gmtrotation"; `sequence` is the size-rotation count of the period (1 or
// more adds "(sequence + 1)" before the extension).
// In the hosted service model ("hostedmodel" and "servicemodel" on) the name is the
// time-stamped one of MakeServiceLogFileName instead. A period outside 0..8 leaves `name`
// untouched. `days` is accepted for the caller's convenience; it does not appear in names.
void MakeLogFileName(const char* directory, const char* prefix, const struct tm& time, int period, int days,
                     int weekStart, int hoursInterval, int minutesInterval, vrxStringBuffer& name, int sequence);

// The period name, with the month as text or as a two-digit number.
void MakePeriodLogFileName(const char* directory, const char* prefix, const struct tm& time, int period, int weekStart,
                           int hoursInterval, int minutesInterval, bool numericMonth, vrxStringBuffer& name,
                           int sequence);

// The hosted service model's name: directory, prefix, date and time to the second, host name
// and busy extension, the same for every period and sequence.
void MakeServiceLogFileName(const char* directory, const char* prefix, const struct tm& time, const char* hostName,
                            const char* busyExtension, vrxStringBuffer& name);

// Whether `fileName` (without its directory) is a name that MakePeriodLogFileName, or
// MakeServiceLogFileName, gives to `prefix` at some time and sequence.
bool IsPeriodLogFileNameOf(const char* fileName, const char* prefix, int period, bool numericMonth);
bool IsServiceLogFileNameOf(const char* fileName, const char* prefix, const char* hostName, const char* busyExtension);

// When `fileName` (without its directory) is a name that MakeLogFileName gives to `prefix` with
// the settings in force at some time and sequence (a file of the same key and kind; in the
// hosted service model a time-stamped name of this host with the busy extension): the period
// and sequence it gives, as numbers that sort as the names' times do: in the hosted service
// model the name's time to the second, otherwise the period's year, month, day, hour and
// minute as far as the names carry them; then, always last, the sequence (1 for a name without
// one). False, and `order` empty, for any other name.
bool LogFileNameOrder(const char* fileName, const char* prefix, int period, std::vector<long long>& order);
// The same for the names of MakePeriodLogFileName.
bool PeriodLogFileNameOrder(const char* fileName, const char* prefix, int period, bool numericMonth,
                            std::vector<long long>& order);

// Copies `date` into `weekStartDate` moved back to the most recent `weekStart` day (0 Sunday
// to 6 Saturday) on or before it.
void GetWeekStartDate(const struct tm& date, struct tm& weekStartDate, int weekStart);
