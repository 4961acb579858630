// The decoding of a ClientLogin answer into the station's account data.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vigil::remote {

struct TWebUserInfo {
  QString LoginState;
  QString UserID;
  QString MemberMode;  // "1" monitoring, "2" live broadcast
  QString OnLine;
  QString Paid;
  QString MinutesPerUse;
  QString ErrorCode;
};

// Text of a failure code 1..5; a code outside them gets a text that names it.
QString LoginFailText(const QString& code);

struct TLoginDecision {
  enum Kind { NoAnswer, Failed, Succeeded } kind = NoAnswer;
  QString failText;   // Failed: what the message box shows after "登录失败:"
  QStringList debugLines;  // Succeeded: the labelled elements for the debug log
};

// Fills `info` from the answer. Only "1" in element 0 with a decimal user number is a
// success; "0" + "5" is the failure "登录次数限制", never user number 5. Never reads past a
// short answer.
TLoginDecision DecodeClientLogin(const std::vector<QString>& answer, TWebUserInfo& info);

}  // namespace vigil::remote
