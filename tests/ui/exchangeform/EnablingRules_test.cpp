/*
 * Checks which controls of the exchange form are enabled in which state, and that disabling a
 * control does not lose its value. The main test is a table: each entry brings a new form into a
 * state by operating its controls, then compares the listed controls with isEnabled(). Two smaller
 * tests cover the labels tied to fields and the storing of values behind unticked switches. States
 * are reached by clicks because the rules hang on the controls' own signals, and a click on a
 * disabled button has no effect, so the order of steps matters.
 */
#include "ExchangeFormFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// One row of the table. The expected list holds only the controls that matter for the state;
// others are not looked at, so a new rule needs its own entries.
struct TRuleCase {
    const char* state;
    std::function<void(TExchangeForm&)> apply;
    QList<std::pair<const char*, bool>> expected;   // control, enabled
};

// Works for check boxes, radio buttons and push buttons alike through their common base. Check
// boxes toggle, so a second click on the same one switches it off again.
void Click(TExchangeForm& form, const char* name)
{
    Control<QAbstractButton>(form, name)->click();
}

// Finds the label through its buddy, the field it is attached to, so the test does not depend on
// label names.
bool LabelEnabled(TExchangeForm& form, const char* field)
{
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->buddy() && label->buddy()->objectName() == QLatin1String(field))
            return label->isEnabled();
    // The failure is recorded explicitly because the false returned below would satisfy a caller
    // that expects a disabled label.
    ADD_FAILURE() << "no label for " << field;
    return false;
}

} // namespace

// Each rule as (state reached through the controls, control, enabled); every
// case starts from a new exchange, whose values set mail on both sides.
TEST_F(ExchangeFormTest, EveryEnablingRuleFollowsItsSwitch)
{
    // Many controls depend on two conditions, such as the transport chosen and a switch, so
    // combined states are listed beside the simple ones. isEnabled() is also false when a parent
    // is disabled, so fields on an FTP page follow that page.
    const QList<TRuleCase> cases = {
        {"new exchange", [](TExchangeForm&) {},
         {{"AutoConnsCB", false}, {"ConnLoginEdit", false}, {"TestConnBtn", false}, {"AutoDisConnsCB", false},
          {"TestDisconnBtn", false}, {"RecFTPPageControl", false}, {"RecLocalFileEdit", false},
          {"RecFTPProxyHostEdit", false}, {"InjSendPathEdit", false}, {"InjRecPathEdit", false},
          {"RecBeforeEventEdit", false}, {"SendAfterEventFailWaitCB", false}, {"AddTimeBtn", false},
          {"ScrollBox1", false}, {"RecPopEdit", true}, {"RecHeaderEdit", true}, {"Send1CFormatCB", false},
          {"SpeedButton9", false}, {"SendLoginEdit", false}, {"RecTLSMethodCB", false}, {"RecSTLSCB", false},
          {"SendStartTLSCB", false}, {"RecFTPTLSCB", false},
          {"RecHardFreeUsersCB", true}, {"RecArcSizeSE", false}, {"RecSkipUnresolvedCB", false},
          {"RecPackCB", false}, {"SendPackCB", false}, {"RecTLSCB", true}, {"RecDelFileCB", true},
          {"SpeedButton6", true}, {"SendSenderEmailEdit", true}}},
        {"dial and hang up on", [](TExchangeForm& f) { Click(f, "AutoConnCB"); Click(f, "AutoDisConnCB"); },
         {{"AutoConnsCB", true}, {"ConnLoginEdit", true}, {"ConnPswEdit", true}, {"TestConnBtn", true},
          {"AutoDisConnsCB", true}, {"TestDisconnBtn", true}}},
        {"receive by FTP", [](TExchangeForm& f) { Click(f, "RecFTPRB"); },
         {{"RecFTPPageControl", true}, {"RecFTPHostEdit", true}, {"RecFTPProxyTypeCB", true}, {"RecFTPTLSCB", true},
          {"RecFTPProxyHostEdit", false}, {"RecPopEdit", false}, {"RecOldSE", false}, {"RecHeaderEdit", false},
          {"RecLocalFileEdit", false}, {"RecTLSCB", true}, {"RecDelFileCB", true}}},
        {"receive by FTP through a proxy",
         [](TExchangeForm& f) {
             // Receiving by FTP alone leaves the proxy fields disabled, as the case before shows;
             // choosing a proxy type is what opens them.
             Click(f, "RecFTPRB");
             Control<QComboBox>(f, "RecFTPProxyTypeCB")->setCurrentIndex(3);
         },
         {{"RecFTPProxyHostEdit", true}, {"RecFTPProxyPortEdit", true}, {"RecFTPProxyUserEdit", true},
          {"RecFTPProxyPswEdit", true}}},
        {"proxy chosen, then local",
         [](TExchangeForm& f) {
             // The proxy type stays chosen when the transport changes to local, so its fields must
             // be disabled by the transport and not by the type.
             Click(f, "RecFTPRB");
             Control<QComboBox>(f, "RecFTPProxyTypeCB")->setCurrentIndex(3);
             Click(f, "RecLocalRB");
         },
         {{"RecFTPProxyHostEdit", false}, {"RecFTPHostEdit", false}, {"RecLocalFileEdit", true},
          {"RecPopEdit", false}}},
        {"send by FTP through a proxy",
         [](TExchangeForm& f) {
             // Uses another proxy type than the receiving side, so the rule cannot depend on one
             // particular index.
             Click(f, "SendFTPRB");
             Control<QComboBox>(f, "SendFTPProxyTypeCB")->setCurrentIndex(5);
         },
         {{"SendFTPPageControl", true}, {"SendFTPProxyHostEdit", true}, {"SendEmailEdit", false},
          {"SendAuthCB", false}, {"SendLocalFileEdit", false}}},
        {"send authentication by mail", [](TExchangeForm& f) { Click(f, "SendAuthCB"); },
         {{"SendLoginEdit", true}, {"SendPswEdit", true}, {"SendLoginNote", true}}},
        {"send authentication, then local",
         [](TExchangeForm& f) {
             // Authentication remains ticked here, but it concerns mail only, so the login fields
             // are disabled again with the local transport.
             Click(f, "SendAuthCB");
             Click(f, "SendLocalRB");
         },
         {{"SendLoginEdit", false}, {"SendPswEdit", false}, {"SendLocalFileEdit", true}}},
        {"several codes with mail", [](TExchangeForm& f) { TypeInto(Control<QWidget>(f, "BaseCodeEdit"), "A,B"); },
         {{"RecDirEdit", false}, {"SpeedButton4", false}, {"SpeedButton2", false}, {"SendFileEdit", false},
          {"SpeedButton5", false}, {"SpeedButton1", false}, {"RecHeaderEdit", false}, {"SendHeaderEdit", false},
          {"Send1CFormatCB", true}, {"SpeedButton9", true}}},
        {"several codes, comma deleted again",
         [](TExchangeForm& f) {
             // The rule has to be applied on every change of the text: after Backspace only "A" is
             // left, and the controls for a single code must come back.
             TypeInto(Control<QWidget>(f, "BaseCodeEdit"), "A,");
             QTest::keyClick(Control<QWidget>(f, "BaseCodeEdit"), Qt::Key_Backspace);
         },
         {{"RecDirEdit", true}, {"SendFileEdit", true}, {"RecHeaderEdit", true}, {"Send1CFormatCB", false},
          {"SpeedButton9", false}}},
        {"TLS on both sides", [](TExchangeForm& f) { Click(f, "RecTLSCB"); Click(f, "SendTLSCB"); },
         {{"RecTLSMethodCB", true}, {"SendTLSMethodCB", true}, {"RecSTLSCB", true}, {"SendStartTLSCB", true}}},
        {"no exclusive mode", [](TExchangeForm& f) { Click(f, "RecMonoCB"); },
         {{"RecHardFreeUsersCB", false}, {"RecAutoClosePauseSE", false}, {"RecArcSizeSE", false}}},
        {"exclusive by size only",
         [](TExchangeForm& f) {
             // The first box starts ticked in a new exchange, so this click switches it off.
             // Choosing by size then enables the shared fields again, and the size field with
             // them.
             Click(f, "RecMonoCB");
             Click(f, "RecMonoOnSizeCB");
         },
         {{"RecHardFreeUsersCB", true}, {"RecAutoClosePauseSE", true}, {"RecArcSizeSE", true}}},
        {"repair on", [](TExchangeForm& f) { Click(f, "RecRepairCB"); Click(f, "SendRepairCB"); },
         {{"RecSkipUnresolvedCB", true}, {"RecCreateForUnresolvedCB", true}, {"RecReconstructCB", true},
          {"SendSkipUnresolvedCB", true}, {"SendReconstructCB", true}}},
        {"two event boxes on",
         [](TExchangeForm& f) {
             // Each event has its own switch: the edits of the two ticked events open, while
             // RecBeforeEventEdit beside them stays disabled.
             Click(f, "RecAfterEventSucCB");
             Click(f, "SendBeforeEventCB");
         },
         {{"RecAfterEventSucEdit", true}, {"RecAfterEventSucBtn", true}, {"RecAfterEventSucWaitCB", true},
          {"RecBeforeEventEdit", false}, {"SendBeforeEventEdit", true}, {"SendBeforeEventBtn", true}}},
        {"injection on", [](TExchangeForm& f) { Click(f, "InjOnSendCB"); Click(f, "InjOnRecCB"); },
         {{"InjSendPathEdit", true}, {"SpeedButton7", true}, {"InjSendMaskEdit", true}, {"InjSendOnlyNewCB", true},
          {"InjSendExcMemo", true}, {"InjRecPathEdit", true}, {"SpeedButton8", true}, {"InjRecExcMemo", true}}},
        {"schedule on", [](TExchangeForm& f) { Click(f, "AutoCB"); }, {{"AddTimeBtn", true}, {"ScrollBox1", true}}},
    };
    for (const TRuleCase& c : cases) {
        SCOPED_TRACE(c.state);
        // A form of its own for each case keeps clicks from adding up; otherwise a toggle left by
        // one case would invert the next.
        RunNew([&](TExchangeForm& form) {
            c.apply(form);
            for (const auto& [name, enabled] : c.expected) {
                QWidget* control = Control<QWidget>(form, name);
                // Stops before the pointer is used if the control was not found.
                ASSERT_NE(control, nullptr);
                // The name is added to the message because the trace gives only the state, and a
                // state lists many controls.
                EXPECT_EQ(control->isEnabled(), enabled) << name;
            }
            form.done(QDialog::Rejected);
        });
    }
}

// A label is enabled with the field it names.
TEST_F(ExchangeFormTest, LabelsFollowTheirFields)
{
    RunNew([](TExchangeForm& form) {
        // A new exchange receives by mail, so the mail label starts enabled and the local one
        // disabled. Choosing local must swap both, which rules out labels that are merely enabled
        // once and left so.
        EXPECT_FALSE(LabelEnabled(form, "RecLocalFileEdit"));
        EXPECT_TRUE(LabelEnabled(form, "RecPopEdit"));
        Click(form, "RecLocalRB");
        EXPECT_TRUE(LabelEnabled(form, "RecLocalFileEdit"));
        EXPECT_FALSE(LabelEnabled(form, "RecPopEdit"));
        form.done(QDialog::Rejected);
    });
}

// Unticked switches keep the values of the controls they disable, and those
// values are stored.
TEST_F(ExchangeFormTest, DisabledControlsKeepTheirValuesAndAreStored)
{
    ASSERT_TRUE(RunNew([](TExchangeForm& form) {
        // Repair has to be on before the dependent box can be ticked; it is then switched off
        // again, which leaves that box ticked but disabled.
        Click(form, "RecRepairCB");
        Click(form, "RecSkipUnresolvedCB");
        Click(form, "RecRepairCB");
        Click(form, "RecBeforeEventCB");
        TypeInto(Control<QWidget>(form, "RecBeforeEventEdit"), "/bin/true");
        // The second click disables the edit after the command was typed, the same situation for a
        // text field.
        Click(form, "RecBeforeEventCB");
        EXPECT_FALSE(Control<QWidget>(form, "RecSkipUnresolvedCB")->isEnabled());
        Click(form, "OkBtn");
    }));
    // value(0) gives a default exchange if nothing was stored, so the comparisons below fail
    // without reading past the list.
    const ExchangeSettings stored = LoadAllExchanges(Db()).value(0);
    // The line breaks around the keys pin whole lines, so a longer key ending in "Repair" cannot
    // match. Repair=0 followed by SkipUnresolved=1 shows the switch stored as off and the
    // dependent value kept.
    EXPECT_TRUE(stored.RecService.contains("\r\nRepair=0\r\nSkipUnresolved=1\r\n"));
    EXPECT_TRUE(stored.RecEvent.contains("\r\nBeforeEvent=0\r\nBeforeEventEdit=/bin/true\r\n"));
}
