#pragma once

#include <QTemporaryFile>
#include <memory>

// A temporary file in the program's "TempFiles" folder for one letter on its
// way in or out; removed when the object goes. Throws TMailError when it
// cannot be created.
std::unique_ptr<QTemporaryFile> NewMailWorkFile();
