#pragma once

#include <QString>
#include <functional>

// Where errors of the main thread go: an error box in desktop mode with a
// display, standard error (the journal, for the service) otherwise.
using TErrorReporter = std::function<void(const QString& text)>;

// One line on standard error, in UTF-8.
void ReportToStandardError(const QString& text);
