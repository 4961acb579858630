#include "ConnectionTest.h"

#include <QMetaObject>
#include <QPointer>
#include <memory>

namespace vigil {

TConnectionTest::TConnectionTest(QObject* parent) : QObject(parent) {
  // A test is a single check, not a run of alarms: give up sooner than the senders do.
  limits_.connectTimeoutMs = 8000;
  limits_.responseTimeoutSecs = 20;
  limits_.stallSecs = 20;
}

TConnectionTest::~TConnectionTest() { Join(); }

void TConnectionTest::Join() {
  if (!worker_.joinable()) return;
  if (cancel_) cancel_->Request();
  worker_.join();
  cancel_.reset();
}

template <typename Work>
bool TConnectionTest::Start(Work work) {
  if (running_) return false;
  Join();  // the last test's thread has ended; its result is already delivered
  running_ = true;
  auto cancel = std::make_shared<TransferCancel>();
  cancel_ = cancel;
  QPointer<TConnectionTest> self(this);
  worker_ = std::thread([this, self, cancel, work = std::move(work)] {
    TransferResult r = work(limits_, cancel.get());
    // Queued to the UI thread; dropped when the tester is gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, r] {
          if (!self) return;
          self->running_ = false;
          emit self->Finished(r.ok, r.reply, r.error);
        },
        Qt::QueuedConnection);
  });
  return true;
}

bool TConnectionTest::StartMail(const SmtpAccount& account, const MailMessage& message) {
  return Start([account, message](const TransferLimits& limits, TransferCancel* cancel) {
    return SendMail(account, message, limits, cancel);
  });
}

bool TConnectionTest::StartFtp(const FtpAccount& account, const QString& remoteName, const QByteArray& data) {
  return Start([account, remoteName, data](const TransferLimits& limits, TransferCancel* cancel) {
    FtpSession session(account, limits, cancel);
    return session.Upload(remoteName, data);
  });
}

QString DescribeTestResult(bool ok, const QString& reply, const QString& error) {
  if (ok) return QStringLiteral("成功。服务器回答：") + reply;
  QString text = QStringLiteral("失败：") + error;
  if (!reply.isEmpty()) text += QStringLiteral("\n服务器回答：") + reply;
  return text;
}

}  // namespace vigil
