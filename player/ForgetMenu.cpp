/*
 * Builds the "删除最近…" submenu with one action per span, in kSpans order. Each action gets an object
 * name from objectNameOf, so action() can find it again by that name. Triggering an action asks
 * for confirmation in a box whose default is Cancel. On yes, the span is turned into milliseconds
 * at the current time and passed to the given forget function. A false result shows a warning
 * pointing to the diagnostic log.
 */
#include "player/ForgetMenu.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

namespace {

// The menu order follows this array.
constexpr ForgetMenu::Span kSpans[] = { ForgetMenu::Span::FiveMinutes,
    ForgetMenu::Span::FifteenMinutes, ForgetMenu::Span::OneHour, ForgetMenu::Span::Today };

// Today falls out of the switch to the final return, and the same names are used for lookup by
// action().
const char* objectNameOf(ForgetMenu::Span span)
{
    switch (span) {
    case ForgetMenu::Span::FiveMinutes:
        return "forget5m";
    case ForgetMenu::Span::FifteenMinutes:
        return "forget15m";
    case ForgetMenu::Span::OneHour:
        return "forget1h";
    case ForgetMenu::Span::Today:
        break;
    }
    return "forgetToday";
}

} // namespace

ForgetMenu::ForgetMenu(QWidget& owner, Forget forget)
    : QObject(&owner)
    , m_owner(owner)
    , m_forget(std::move(forget))
    , m_menu(new QMenu(QStringLiteral("删除最近…"), &owner))
{
    m_menu->setObjectName(QStringLiteral("forgetRecent"));
    for (const Span span : kSpans) {
        QAction* action = m_menu->addAction(spanText(span));
        action->setObjectName(QString::fromLatin1(objectNameOf(span)));
        connect(action, &QAction::triggered, this, [this, span] { forgetRecent(span); });
    }
}

QAction* ForgetMenu::action(Span span) const
{
    return m_menu->findChild<QAction*>(QString::fromLatin1(objectNameOf(span)));
}

QString ForgetMenu::spanText(Span span)
{
    switch (span) {
    case Span::FiveMinutes:
        return QStringLiteral("5 分钟");
    case Span::FifteenMinutes:
        return QStringLiteral("15 分钟");
    case Span::OneHour:
        return QStringLiteral("1 小时");
    case Span::Today:
        break;
    }
    return QStringLiteral("今天");
}

// Fixed spans are constants, for example OneHour is 60 × 60,000 = 3,600,000 ms. Today is the time
// since midnight of now's date, so 14:30 gives 52,200,000 ms.
qint64 ForgetMenu::durationMs(Span span, const QDateTime& now)
{
    switch (span) {
    case Span::FiveMinutes:
        return 5 * 60'000;
    case Span::FifteenMinutes:
        return 15 * 60'000;
    case Span::OneHour:
        return 60 * 60'000;
    case Span::Today:
        break;
    }
    return QDateTime(now.date(), QTime(0, 0)).msecsTo(now);
}

void ForgetMenu::forgetRecent(Span span)
{
    QMessageBox confirm(QMessageBox::Warning, QStringLiteral("删除最近的录像"),
        span == Span::Today
            ? QStringLiteral("删除今天录下的全部画面和文字？此操作不能撤销。")
            : QStringLiteral("删除最近 %1 录下的画面和文字？此操作不能撤销。").arg(spanText(span)),
        QMessageBox::Yes | QMessageBox::Cancel, &m_owner);
    confirm.setObjectName(QStringLiteral("confirmForget"));
    // Cancel as default means Enter alone deletes nothing.
    confirm.setDefaultButton(QMessageBox::Cancel);
    // Closing the box or choosing Cancel both leave without forgetting.
    if (confirm.exec() != QMessageBox::Yes)
        return;
    // The current time is taken only after the yes, so the span is measured from the moment of
    // confirmation.
    if (!m_forget(durationMs(span, QDateTime::currentDateTime())))
        QMessageBox::warning(&m_owner, QStringLiteral("删除最近的录像"),
            QStringLiteral("有些画面或文字没能删除；原因见诊断日志。"));
}
