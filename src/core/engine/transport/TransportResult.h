#pragma once

#include <QString>

// What a transport step (mail, FTP, local copy) leaves for its job. Which
// codes were fetched or delivered the job hears through the handlers of
// TransportCallbacks.h, as each one happens.

struct TReceiveResult {
    // A failure that ends the job was reported; a code only skipped, or
    // nothing to fetch, does not end it.
    bool EndsJob = false;
    // The archive of the last code handled. FTP and local copy name it before
    // they fetch, so it is set even when the fetch failed; mail names it only
    // when an attachment was saved, so it stays empty when no letter was found.
    QString ExchangeFile;
};

struct TSendResult {
    // A failure that ends the job was reported; a code only skipped does not
    // end it.
    bool EndsJob = false;
};
