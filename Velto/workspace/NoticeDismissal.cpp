/*
 * Takes floating notices down after a delay. The two QObject classes watch their source's change
 * signals and report the visible notice to a NoticeTimer as a key, and the timer asks back through
 * its callbacks before clearing. Clearing can change the source and so lead back into follow() and
 * shown() while a check is still under way.
 */
#include "Velto/workspace/NoticeDismissal.h"

#include "Velto/app/TabTransfer.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

NoticeTimer::NoticeTimer(DeferralClock& clock, std::chrono::milliseconds delay, Current current,
                         std::function<void()> clear)
    : m_clock(clock), m_delay(delay), m_current(std::move(current)), m_clear(std::move(clear)) {}

NoticeTimer::~NoticeTimer() {
    *m_alive = false;
}

void NoticeTimer::shown(const std::optional<QString>& key, bool warning) {
    // A repeated signal for the same key must not restart the delay, or frequent changes could
    // keep a notice up forever.
    if (key == m_key) {
        return;
    }
    // m_wait is emptied before the check because clearing may re-enter shown(), which must not
    // find the old wait again. A wait exists only while m_key is set, so the dereference below is
    // valid.
    if (auto wait = std::exchange(m_wait, nullptr)) {
        wait->cancel();
        // A cut-short wait still makes its check.
        check(*m_key);
    }
    m_key = key;
    if (!key || warning) {
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The key is copied, since m_key may have moved on by the time the callback runs.
    const QString started = *key;
    m_wait = m_clock.after(m_delay, [this, alive, started] {
        if (alive.lock() && *alive.lock()) {
            m_wait.reset();
            check(started);
        }
    });
}

void NoticeTimer::check(const QString& key) {
    // A notice that has since been replaced has another key, so it is left alone.
    if (m_current() == key) {
        m_clear();
    }
}

TransactionNoticeDismissal::TransactionNoticeDismissal(WorkspaceModel& model, DeferralClock& clock,
                                                       QObject* parent)
    : QObject(parent), m_model(&model),
      m_timer(
          clock, delay,
          [this]() -> std::optional<QString> {
              if (m_model && m_model->transactionNotice()) {
                  return uuidText(m_model->transactionNotice()->id);
              }
              return std::nullopt;
          },
          [this] {
              if (m_model) {
                  m_model->setTransactionNotice(std::nullopt);
              }
          }) {
    connect(&model, &WorkspaceModel::transactionNoticeChanged, this,
            &TransactionNoticeDismissal::follow);
    // Picks up a notice that was already set before the signal was connected.
    follow();
}

void TransactionNoticeDismissal::follow() {
    if (!m_model || !m_model->transactionNotice()) {
        m_timer.shown(std::nullopt, false);
        return;
    }
    const auto& notice = *m_model->transactionNotice();
    // The id is the key, so two notices with equal text still get a delay each.
    m_timer.shown(uuidText(notice.id), notice.isError);
}

bool ConnectionNoticeDismissal::isWarning(const QString& text) {
    return text.contains(QStringLiteral("rolled back"));
}

ConnectionNoticeDismissal::ConnectionNoticeDismissal(std::shared_ptr<DatabaseSession> session,
                                                     DeferralClock& clock, QObject* parent)
    : QObject(parent), m_session(session), m_timer(
                                               clock, delay,
                                               [this]() -> std::optional<QString> {
                                                   auto s = m_session.lock();
                                                   return s ? s->reconnectNotice() : std::nullopt;
                                               },
                                               [this] {
                                                   if (auto s = m_session.lock()) {
                                                       s->setReconnectNotice(std::nullopt);
                                                   }
                                               }) {
    connect(session.get(), &DatabaseSession::reconnectNoticeChanged, this,
            &ConnectionNoticeDismissal::follow);
    connect(session.get(), &DatabaseSession::isReconnectingChanged, this,
            &ConnectionNoticeDismissal::follow);
    follow();
}

void ConnectionNoticeDismissal::follow() {
    auto s = m_session.lock();
    // Reconnecting hides the row, which counts as no notice and cuts a running wait short.
    if (!s || s->isReconnecting() || !s->reconnectNotice()) {
        m_timer.shown(std::nullopt, false);
        return;
    }
    // Here the text itself is the key, so setting the same text again does not restart the wait.
    m_timer.shown(*s->reconnectNotice(), isWarning(*s->reconnectNotice()));
}

} // namespace velto
