/*
 * Decodes a ClientLogin answer by position. Element 0 is the login state, and element 1 is the
 * user number on success or a failure code otherwise. Elements 2 to 5 fill the remaining account
 * fields. LoginFailText turns a code into message text, and kLabels labels the first six elements
 * for the debug lines of a success.
 */
#include "remote/AccountLogin.h"

#include <array>

namespace vigil::remote {
namespace {

const std::array<const char*, 6> kLabels = {
    "  登录状态{0.失败 1.成功}: ", "  用户编号: ", "  会员模式{1.监控 2.直播}: ",
    "  是否在线{0.下线 1.在线}: ", "  是否付费{0.没有 1.付费}: ", "  每次使用时间(分钟): "};

const std::array<const char*, 5> kLoginFailTexts = {"没有该用户", "密码不对", "监控状态(需要密码)", "帐号被禁止",
                                                    "登录次数限制"};

}  // namespace

QString LoginFailText(const QString& code) {
  bool ok = false;
  const int n = code.toInt(&ok);
  // Codes 1 to 5 index the table from 0, so "2" picks the second text. Anything else falls
  // through, echoing at most 20 characters of the code.
  if (ok && n >= 1 && n <= static_cast<int>(kLoginFailTexts.size()))
    return QString::fromUtf8(kLoginFailTexts[static_cast<size_t>(n - 1)]);
  return QStringLiteral("未知的错误代码") + (code.isEmpty() ? QString() : QStringLiteral(" ") + code.left(20));
}

TLoginDecision DecodeClientLogin(const std::vector<QString>& answer, TWebUserInfo& info) {
  TLoginDecision decision;
  // An empty answer leaves `info` untouched and returns NoAnswer.
  if (answer.empty()) return decision;
  // Elements past the end read as empty strings.
  const auto at = [&](size_t i) { return i < answer.size() ? answer[i] : QString(); };
  info.LoginState = at(0);
  bool numbered = false;
  at(1).toInt(&numbered, 10);
  // State "1" without a decimal element 1 is still a failure, with its own text. The user number
  // is cleared so no earlier one survives.
  if (at(0) != QLatin1String("1") || !numbered) {
    decision.kind = TLoginDecision::Failed;
    info.ErrorCode = at(1);
    info.UserID.clear();
    decision.failText = at(0) == QLatin1String("1") ? QStringLiteral("服务的应答没有用户编号") : LoginFailText(at(1));
    return decision;
  }
  decision.kind = TLoginDecision::Succeeded;
  info.UserID = at(1);
  info.MemberMode = at(2);
  info.OnLine = at(3);
  info.Paid = at(4);
  info.MinutesPerUse = at(5);
  decision.debugLines << QStringLiteral("用户信息: ");
  // All six labels are written, with an empty value for any element the answer lacks.
  for (size_t i = 0; i < kLabels.size(); ++i) decision.debugLines << QString::fromUtf8(kLabels[i]) + at(i);
  return decision;
}

}  // namespace vigil::remote
