#pragma once

#include "core/storage/Moment.h"

#include <QList>
#include <QString>
#include <variant>

// A column of a plain record: its name and the field that holds it. The
// statements bind and read records by these lists, and a record that travels
// whole (to an attached window) is keyed by the same names.
template <class R>
struct TRecordColumn {
    QString name;
    std::variant<QString R::*, bool R::*, int R::*, TMoment R::*> field;
};
