// TfrmNetSet "网络参数设置": the remote-access parameters, the account, the viewers logged in
// now (kept current while the dialog is open) with force-off and black-listing, and the
// black list with unlocking. Each page applies and saves on its own and then posts
// WM_NET_SETTINGS_CHANGED to the main window; closing stores nothing.
#pragma once

#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "dialogs/DialogParts.h"
#include "remote/AccountLogin.h"
#include "remote/RemoteUsers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace vigil::remote {

class TServiceQueue;

// What the dialog needs of the running station.
struct TNetSetContext {
  TRemoteUsers* users = nullptr;
  std::optional<TWebUserInfo> webUser;  // the account service's answer; none before a login
  // Ends what a viewer taken out of the list still holds: its TCP connection or NAT link.
  std::function<void(const TDropped&)> closeLink;
  QString publicAddressPage;  // the page that echoes the station's public address
  QString homePage;           // "访问公司主页"
  QString signUpPage;         // "现在就免费注册远程服务帐号"
};

class TfrmNetSet : public TPagedDialog {
  Q_OBJECT
 public:
  enum Page { ParamPage = 0, UserPage = 1, LinkInfoPage = 2, BlackPage = 3 };
  explicit TfrmNetSet(TNetSetContext context, QWidget* parent = nullptr);
  ~TfrmNetSet() override;

  // Page 0 "参数设置"
  QCheckBox* chkAllow = nullptr;
  QLineEdit* edtMaxSession = nullptr;
  QLabel* lblLocalIP = nullptr;
  QPushButton* btn1 = nullptr;
  QLabel* lblWanIP = nullptr;
  QPushButton* BitBtn1 = nullptr;
  std::array<QRadioButton*, 6> rbRate{};  // rbRate1..rbRate6
  std::array<QRadioButton*, 4> rbPic{};   // rbPic1..rbPic4
  QLineEdit* edtPort = nullptr;           // hidden, like the next three
  QCheckBox* chkSendMail = nullptr;
  QLineEdit* edtIPEmail = nullptr;
  // Page 1 "用户管理"
  QLineEdit* edtName = nullptr;
  QLineEdit* edtPswd = nullptr;
  QLineEdit* edtMonitorPswd = nullptr;
  // Page 2 "连接信息"
  QPushButton* btnRefresh = nullptr;
  QPushButton* btnForceDisconnect = nullptr;
  QPushButton* btnAddToBlack = nullptr;
  QTreeWidget* lvUserOnLine = nullptr;
  // Page 3 "黑名单"
  QPushButton* btnRefreshBlack = nullptr;
  QPushButton* btnUnLock = nullptr;
  QTreeWidget* lvBlack = nullptr;

  void ShowOnlineUsers();
  void ShowBlackList();
  // True once the public-address lookup started by BitBtn1 has ended (tests).
  bool PublicLookupIdle() const { return !lookingUp_; }

 protected:
  bool ApplyPage(int index) override;
  void PageShown(int index) override;

 private:
  QWidget* BuildParamPage();
  QWidget* BuildUserPage();
  QWidget* BuildLinkInfoPage();
  QWidget* BuildBlackPage();
  void LoadParams();
  void ShowUser();
  bool SaveParams();
  bool SaveUser();
  bool SaveOrSay(const TNetOption& net, const TUserList& users);
  bool DropSelectedViewer(TDropped (TRemoteUsers::*op)(const QString&));
  void btnForceDisconnectClick();
  void btnAddToBlackClick();
  void btnUnLockClick();
  void btn1Click();
  void BitBtn1Click();
  void PublicIPAnswered(const QString& previous, const QString& ip, const QString& error);
  void PollViewers();

  TNetSetContext context_;
  QTimer poll_;
  uint64_t shownRevision_ = 0;
  uint64_t shownBlocks_ = 0;
  bool lookingUp_ = false;
  std::unique_ptr<TServiceQueue> lookups_;
};

}  // namespace vigil::remote
