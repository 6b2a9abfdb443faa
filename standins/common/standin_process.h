#pragma once

#include <string>

class QCoreApplication;

namespace standin {

// Ends the event loop on SIGTERM or SIGINT; also when the parent process goes
// away, so that a stand-in never outlives the program that started it.
void installStopHandlers(QCoreApplication &app);

// The whole file at `path`; false when it cannot be opened.
bool readFile(const std::string &path, std::string *text);

} // namespace standin
