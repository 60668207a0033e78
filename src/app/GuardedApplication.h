#pragma once

#include "platform/ErrorReport.h"

#include <QEvent>
#include <QObject>
#include <exception>
#include <utility>

// An application object whose event handlers may fail: an exception that
// leaves a handler (a timer, a button, a message) ends only that handler and
// is reported, the program goes on. Base is QCoreApplication or QApplication.
template <class Base>
class TGuardedApplication : public Base {
public:
    TGuardedApplication(int& argc, char** argv, TErrorReporter reporter)
        : Base(argc, argv), reporter_(std::move(reporter))
    {
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return Base::notify(receiver, event);
        } catch (const std::exception& error) {
            reporter_(QString::fromUtf8(error.what()));
        } catch (...) {
            reporter_(QStringLiteral("Неизвестная ошибка."));
        }
        return false;
    }

private:
    TErrorReporter reporter_;
};
