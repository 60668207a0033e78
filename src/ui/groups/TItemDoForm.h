#pragma once

#include "core/storage/GroupAction.h"
#include "core/storage/RecordLists.h"

#include <QFrame>
#include <QList>

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class TProgramSession;

// One condition or action of a group action: an exchange, the kind of job
// and whether a send follows only a receive; it can run its job at once.
class TItemDoForm : public QFrame {
    Q_OBJECT
public:
    // exchanges: the exchanges the list offers, ordered by name.
    TItemDoForm(TProgramSession& session, const QList<TExchangeListRow>& exchanges, bool runnable, QWidget* parent = nullptr);

    // A stored item: an exchange that no longer exists shows as deleted
    // ("ИБ удалена") and is never replaced by another one in silence.
    void Load(const GroupActionItem& item);
    // The item as shown; base_id is the selected exchange's.
    GroupActionItem Item() const;
    // An exchange is selected: the row can be stored.
    bool HasExchange() const;

Q_SIGNALS:
    // The user confirmed the removal; the editor removes the row once the
    // click is over.
    void DeleteRequested(TItemDoForm* row);

private:
    void ApplyKindRule();
    void Run();
    void AskDelete();

    TProgramSession& session_;
    TMoment lastDo_;
    QComboBox* BaseCB = nullptr;
    QRadioButton* ReadRB = nullptr;
    QRadioButton* WriteRB = nullptr;
    QRadioButton* ReadWriteRB = nullptr;
    QCheckBox* WriteIfReadCB = nullptr;
    QPushButton* RunBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
};
