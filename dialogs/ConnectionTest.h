// "发送测试邮件" and "测试FTP": one mail or one small upload with the settings as typed, run on
// a worker thread so the window never waits; the server's answer comes back on the UI thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <thread>

#include "platform/FtpClient.h"
#include "platform/MailSender.h"
#include "platform/Transfer.h"

namespace vigil {

class TConnectionTest : public QObject {
  Q_OBJECT
 public:
  explicit TConnectionTest(QObject* parent = nullptr);
  // Cuts a test in progress off and waits for its thread.
  ~TConnectionTest() override;

  bool Running() const { return running_; }
  // Shorter limits, for tests.
  void SetLimits(const TransferLimits& limits) { limits_ = limits; }

  // Each returns false (and does nothing) while a test runs.
  bool StartMail(const SmtpAccount& account, const MailMessage& message);
  bool StartFtp(const FtpAccount& account, const QString& remoteName, const QByteArray& data);

 signals:
  // `reply`: what the server said last (may be empty); `error`: what failed.
  void Finished(bool ok, const QString& reply, const QString& error);

 private:
  template <typename Work>
  bool Start(Work work);
  void Join();

  TransferLimits limits_;
  bool running_ = false;  // UI thread only
  std::shared_ptr<TransferCancel> cancel_;  // shared with the worker, which may end first
  std::thread worker_;
};

// What the user reads after a test.
QString DescribeTestResult(bool ok, const QString& reply, const QString& error);

}  // namespace vigil
