// The log-purge command (-g): the logs of every kind older than the
// configured age, or older than a given date.
#ifndef VNLX_LOGS_PURGE_LOGS_H
#define VNLX_LOGS_PURGE_LOGS_H

#include <string>

// An empty date purges by the configured age (MaxLogDay), else before the
// date "year-month-day" (also with '/' or ' ' between the parts). 0, or -1
// for a date that is incomplete or no calendar date.
int PurgeLogs(const std::string &date);

// year above 0, month 1 to 12, day within the month; February has 29 days
// in every year divisible by 4.
bool IsValidDate(int year, int month, int day);

#endif
