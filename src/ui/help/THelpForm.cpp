#include "ui/help/THelpForm.h"

#include "core/storage/ProgramSettings.h"
#include "ui/common/SessionCalls.h"
#include "ui/help/HelpFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QPushButton* BarButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAccessibleName(caption);
    return button;
}

} // namespace

THelpForm::THelpForm(TProgramSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session)
{
    setObjectName(QStringLiteral("HelpForm"));
    setWindowTitle(QStringLiteral("Помощь"));
    setAccessibleName(windowTitle());

    homeButton_ = BarButton(this, QStringLiteral("HomeBtn"), QStringLiteral("В начало"));
    backButton_ = BarButton(this, QStringLiteral("BackBtn"), QStringLiteral("Назад"));
    forwardButton_ = BarButton(this, QStringLiteral("ForwardBtn"), QStringLiteral("Вперед"));
    backButton_->setEnabled(false);
    forwardButton_->setEnabled(false);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpWB"));
    browser_->setAccessibleName(windowTitle());
    browser_->setOpenExternalLinks(true);

    auto* bar = new QHBoxLayout;
    bar->addWidget(homeButton_);
    bar->addWidget(backButton_);
    bar->addWidget(forwardButton_);
    bar->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);

    connect(homeButton_, &QPushButton::clicked, this, [this] { ShowHelpPage(QStringLiteral("index.html")); });
    connect(backButton_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forwardButton_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, backButton_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forwardButton_, &QPushButton::setEnabled);
    resize(500, 540);
}

void THelpForm::ShowHelpPage(const QString& page, const QWidget* caller)
{
    const QString path = QDir(HelpFolder()).filePath(page);
    if (QFileInfo(path).isFile()) {
        browser_->setSource(QUrl::fromLocalFile(path));
    } else {
        // Not a history entry: "Назад" still leads to the page shown before.
        browser_->setHtml(QStringLiteral("<p>Страница помощи %1 не найдена.</p>").arg(path.toHtmlEscaped()));
    }
    if (!placed_ && caller)
        PlaceBeside(*caller->window());
    placed_ = true;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void THelpForm::PlaceBeside(const QWidget& window)
{
    const QRect area = window.screen()->availableGeometry();
    const QRect owner = window.frameGeometry();
    constexpr int gap = 8;
    QRect placed(QPoint(), size().boundedTo(area.size()));
    if (owner.right() + gap + placed.width() <= area.right())
        placed.moveLeft(owner.right() + gap);
    else if (owner.left() - gap - placed.width() >= area.left())
        placed.moveLeft(owner.left() - gap - placed.width());
    else
        placed.moveRight(area.right());
    placed.moveTop(std::clamp(owner.top(), area.top(), area.bottom() - placed.height()));
    setGeometry(placed);
}

void THelpForm::StorePlacement()
{
    // Never shown in this run: the placement read stays as it was.
    if (!placed_)
        return;
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    const TWindowPlacement placement{normal.x(), normal.y(), normal.width(), normal.height(), isMaximized()};
    ChangeSessionSettings(
        session_, [placement](TProgramSettings& s) { s.SetPlacement(QStringLiteral("HelpForm"), placement); }, this);
}

void THelpForm::ApplyPlacement()
{
    const TProgramSettings& settings = session_.Settings();
    const TWindowPlacement p = settings.Placement(QStringLiteral("HelpForm"));
    setGeometry(p.Left, p.Top, p.Width, p.Height);
    placed_ = settings.HasStoredPlacement(QStringLiteral("HelpForm"));
    if (p.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void ShowProgramHelpPage(const QString& page, const QWidget* caller)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* help = qobject_cast<THelpForm*>(window))
            help->ShowHelpPage(page, caller);
}
