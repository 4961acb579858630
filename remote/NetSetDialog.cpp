/*
 * Builds the four-page network settings dialog over the shared NetOption, UserList and
 * BlackUserList settings and the running station's TRemoteUsers. The constructor builds every
 * page, fills it from the settings and the viewer registry, then starts a 500 ms timer whose
 * PollViewers redraws a list only when the registry's or the login guard's revision differs from
 * the one last drawn. Apply goes through ApplyPage to SaveParams or SaveUser, which edit a copy,
 * save it through SaveOrSay, and only after that replace NetOption and post
 * WM_NET_SETTINGS_CHANGED. The public-address lookup runs on a TServiceQueue worker and comes back
 * to the dialog as a queued call to PublicIPAnswered.
 */
#include "remote/NetSetDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "dialogs/Notifications.h"
#include "dialogs/SystemMessage.h"
#include "remote/PublicAddress.h"
#include "remote/ServiceQueue.h"
#include "settings/Options.h"
#include "settings/SystemServices.h"

namespace vigil::remote {
namespace {

// Format passed to FormatDateTime for the full timestamps in both lists; block end times use a
// shorter time-only format.
const QString kTimeFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss");
// Rows of the black list that are blocks of the login guard.
constexpr int kBlockKindRole = Qt::UserRole;
// Item data roles on column 0 of guard-block rows: the kind says address or account, and the who
// role keeps the raw value Unblock needs, since column 0 shows a decorated name.
constexpr int kBlockWhoRole = Qt::UserRole + 1;
// Both kinds are non-zero, so btnUnLockClick can treat a kind of 0 (an unset role read with toInt)
// as a stored black-list entry.
constexpr int kAddressBlock = 1;
constexpr int kAccountBlock = 2;

// Returns a label in the parent's font made bold, used for page headings.
QLabel* Heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

// Text and url are both HTML-escaped, so a character such as & or < is shown as written instead of
// being read as markup; the link opens in the system browser.
QLabel* Link(const QString& text, const QString& url, const char* name, QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setOpenExternalLinks(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  return label;
}

// A list page: its heading, the view, and its buttons in a row below.
void LayOutListPage(QWidget* page, const QString& heading, QTreeWidget* view,
                    std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  for (QPushButton* b : buttons) row->addWidget(b);
  // The stretch after the buttons keeps them packed to the left of the row.
  row->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Heading(heading, page));
  // Stretch factor 1 gives the view all the page's spare height.
  layout->addWidget(view, 1);
  layout->addLayout(row);
}

// A read-only list of whole rows with fixed column widths.
QTreeWidget* ListView(const char* name, const std::vector<std::pair<const char*, int>>& columns, QWidget* parent) {
  // Single whole-row selection with editing off, so SelectedName and the unlock handler always see
  // one row at a time.
  auto* view = new QTreeWidget(parent);
  view->setObjectName(QString::fromLatin1(name));
  view->setRootIsDecorated(false);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setAllColumnsShowFocus(true);
  QStringList titles;
  for (const auto& c : columns) titles << QString::fromUtf8(c.first);
  view->setHeaderLabels(titles);
  // The minimum width is the sum of the fixed column widths plus 24 pixels; for the online list
  // 70+90+55+135+135 = 485 gives 509.
  int width = 0;
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    view->setColumnWidth(i, columns[static_cast<size_t>(i)].second);
    width += columns[static_cast<size_t>(i)].second;
  }
  view->setMinimumWidth(width + 24);
  view->setMinimumHeight(200);
  return view;
}

// Returns column 0 of the current item only if it is also selected; a current item can remain
// after the selection is cleared, hence both checks, and empty means nothing is selected.
QString SelectedName(const QTreeWidget* view) {
  const QTreeWidgetItem* item = view->currentItem();
  return item && item->isSelected() ? item->text(0) : QString();
}

// Puts text on the system clipboard only if the application has one.
void Copy(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace

TfrmNetSet::TfrmNetSet(TNetSetContext context, QWidget* parent)
    : TPagedDialog(QStringLiteral("网络参数设置"), parent), context_(std::move(context)) {
  setObjectName(QStringLiteral("frmNetSet"));
  SetHeading(QStringLiteral("网络参数设置"),
             QStringLiteral("通过本设置模块，您可以对远程连接的参数、用户、黑名单等进行设置。"));
  AddPage("btnParam", QStringLiteral("参数设置"), QStringLiteral("preferences-system-network"), BuildParamPage());
  AddPage("btnUser", QStringLiteral("用户管理"), QStringLiteral("system-users"), BuildUserPage());
  AddPage("btnLinkInfo", QStringLiteral("连接信息"), QStringLiteral("network-workgroup"), BuildLinkInfoPage());
  AddPage("btnBlack", QStringLiteral("黑名单"), QStringLiteral("security-high"), BuildBlackPage());
  // The home-page link sits in the dialog's button row, not on a page.
  AddToButtonRow(Link(QStringLiteral("访问公司主页"), context_.homePage, "lblHomePage", this));
  // The pages must already exist, since these calls write into their widgets.
  LoadParams();
  ShowOnlineUsers();
  ShowBlackList();
  ShowUser();
  FinishPages();
  // The viewer list follows logins, logouts and signs of life while the dialog is open.
  connect(&poll_, &QTimer::timeout, this, &TfrmNetSet::PollViewers);
  // Each tick only compares two revisions in PollViewers, so the lists are redrawn only after a
  // change.
  poll_.start(500);
}

TfrmNetSet::~TfrmNetSet() = default;

QWidget* TfrmNetSet::BuildParamPage() {
  auto* page = new QWidget(this);
  chkAllow = new QCheckBox(QStringLiteral("允许远程连接(&E)"), page);
  chkAllow->setObjectName(QStringLiteral("chkAllow"));
  edtMaxSession = NewEdit(page, "edtMaxSession");
  AcceptDigitsOnly(edtMaxSession, 9);
  edtMaxSession->setToolTip(QStringLiteral("该参数重启后生效"));
  edtMaxSession->setMaximumWidth(80);
  // Both address labels start as unknown and are filled only when their button is pressed.
  lblLocalIP = new QLabel(QStringLiteral("（未知）"), page);
  lblLocalIP->setObjectName(QStringLiteral("lblLocalIP"));
  btn1 = NewButton(QStringLiteral("显示并复制到粘贴板(&L)"), "btn1", page);
  lblWanIP = new QLabel(QStringLiteral("（未知）"), page);
  lblWanIP->setObjectName(QStringLiteral("lblWanIP"));
  BitBtn1 = NewButton(QStringLiteral("显示并复制到粘贴板(&W)"), "BitBtn1", page);
  // Red, selectable with the mouse so an address can also be copied by hand, and wide enough that
  // filling the label does not shift the grid.
  for (QLabel* l : {lblLocalIP, lblWanIP}) {
    l->setStyleSheet(QStringLiteral("color: red;"));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumWidth(140);
  }

  auto* rates = new QGroupBox(QStringLiteral("传输速率 "), page);
  auto* rateGrid = new QGridLayout(rates);
  const char* rateTexts[] = {"全帧（宽带）", "20帧/秒", "15帧/秒", "10帧/秒", "5帧/秒", "2帧/秒"};
  // Six rate buttons in a 2-by-3 grid: button k goes to row k/3, column k%3, so the 20-frame
  // button (k=1) sits at row 0, column 1 and the 5-frame one (k=4) at row 1, column 1; k+1 is the
  // stored Rate value.
  for (int k = 0; k < 6; ++k) {
    auto* r = new QRadioButton(QString::fromUtf8(rateTexts[k]), rates);
    r->setObjectName(QStringLiteral("rbRate%1").arg(k + 1));
    rbRate[static_cast<size_t>(k)] = r;
    rateGrid->addWidget(r, k / 3, k % 3);
  }
  auto* quality = new QGroupBox(QStringLiteral("远程图象质量 "), page);
  auto* qualityRow = new QHBoxLayout(quality);
  const char* qualityTexts[] = {"高", "中", "低", "差"};
  // Quality button k stands for stored Quality k+1.
  for (int k = 0; k < 4; ++k) {
    auto* r = new QRadioButton(QString::fromUtf8(qualityTexts[k]), quality);
    r->setObjectName(QStringLiteral("rbPic%1").arg(k + 1));
    rbPic[static_cast<size_t>(k)] = r;
    qualityRow->addWidget(r);
  }
  qualityRow->addStretch();
  auto* note = new QLabel(QStringLiteral("注：请根据您的网络状况设定相关的传输参数，选择的传输速率越高，图象质量越好，系统\n"
                                         "所需要的网络带宽也更高。"),
                          page);
  note->setObjectName(QStringLiteral("lblParamNote"));

  // Never shown: they carry "Port", "SendIP" and "MailAddr" through loading and saving.
  edtPort = NewEdit(page, "edtPort");
  AcceptDigitsOnly(edtPort);
  chkSendMail = new QCheckBox(QStringLiteral("外网IP发生变化时,将IP"), page);
  chkSendMail->setObjectName(QStringLiteral("chkSendMail"));
  edtIPEmail = NewEdit(page, "edtIPEmail");
  auto* lblPort = new QLabel(QStringLiteral("服务端口号："), page);
  auto* lblSendMail = new QLabel(QStringLiteral("地址发往以下邮箱"), page);
  for (QWidget* w : std::initializer_list<QWidget*>{edtPort, chkSendMail, edtIPEmail, lblPort, lblSendMail}) w->hide();
  connect(chkSendMail, &QCheckBox::toggled, edtIPEmail, &QWidget::setEnabled);

  auto* g = new QGridLayout;
  g->addWidget(chkAllow, 0, 0, 1, 3);
  g->addWidget(NewLabel(QStringLiteral("最大连接数(重启生效)(&M)："), edtMaxSession, page), 1, 0);
  g->addWidget(edtMaxSession, 1, 1, Qt::AlignLeft);
  g->addWidget(new QLabel(QStringLiteral("本地IP："), page), 2, 0);
  g->addWidget(lblLocalIP, 2, 1);
  g->addWidget(btn1, 2, 2);
  g->addWidget(new QLabel(QStringLiteral("外网IP："), page), 3, 0);
  g->addWidget(lblWanIP, 3, 1);
  g->addWidget(BitBtn1, 3, 2);
  // Column 1 takes the spare width, so labels and buttons keep their natural size.
  g->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(g);
  layout->addWidget(rates);
  layout->addWidget(quality);
  layout->addWidget(note);
  layout->addStretch();

  connect(btn1, &QPushButton::clicked, this, &TfrmNetSet::btn1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TfrmNetSet::BitBtn1Click);
  return page;
}

QWidget* TfrmNetSet::BuildUserPage() {
  auto* page = new QWidget(this);
  edtName = NewEdit(page, "edtName");
  edtPswd = NewEdit(page, "edtPswd", true);
  edtMonitorPswd = NewEdit(page, "edtMonitorPswd", true);
  auto* g = new QGridLayout;
  g->addWidget(NewLabel(QStringLiteral("用   户   名(&U)："), edtName, page), 0, 0);
  g->addWidget(edtName, 0, 1);
  g->addWidget(NewLabel(QStringLiteral("网 络  密 码(&P)："), edtPswd, page), 1, 0);
  g->addWidget(edtPswd, 1, 1);
  g->addWidget(NewLabel(QStringLiteral("远程访问密码(&V)："), edtMonitorPswd, page), 2, 0);
  g->addWidget(edtMonitorPswd, 2, 1);
  g->setColumnStretch(1, 1);
  auto* note = new QLabel(QStringLiteral("注：注册使用直播账号可以被任何人看到你的视频，注册使用监控账号只能自己到视频"), page);
  note->setObjectName(QStringLiteral("lblUserNote"));
  note->setWordWrap(true);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Heading(QStringLiteral("监控用户"), page));
  layout->addLayout(g);
  layout->addWidget(note);
  // The sign-up link opens context_.signUpPage in the browser.
  layout->addWidget(Link(QStringLiteral("现在就免费注册远程服务帐号"), context_.signUpPage, "lblSignUp", page));
  layout->addStretch();
  return page;
}

QWidget* TfrmNetSet::BuildLinkInfoPage() {
  auto* page = new QWidget(this);
  btnRefresh = NewButton(QStringLiteral("刷新列表(&F)"), "btnRefresh", page);
  btnForceDisconnect = NewButton(QStringLiteral("强迫断开(&D)"), "btnForceDisconnect", page);
  btnAddToBlack = NewButton(QStringLiteral("加入黑名单(&B)"), "btnAddToBlack", page);
  lvUserOnLine = ListView("lvUserOnLine", {{"用户名", 70}, {"IP地址", 90}, {"端口", 55}, {"连接时间", 135}, {"最近响应时间", 135}},
                          page);
  LayOutListPage(page, QStringLiteral("当前正在进行远程监控的用户列表"), lvUserOnLine,
                 {btnRefresh, btnForceDisconnect, btnAddToBlack});
  // Refresh redraws at once instead of waiting for a revision change.
  connect(btnRefresh, &QPushButton::clicked, this, &TfrmNetSet::ShowOnlineUsers);
  connect(btnForceDisconnect, &QPushButton::clicked, this, &TfrmNetSet::btnForceDisconnectClick);
  connect(btnAddToBlack, &QPushButton::clicked, this, &TfrmNetSet::btnAddToBlackClick);
  return page;
}

QWidget* TfrmNetSet::BuildBlackPage() {
  auto* page = new QWidget(this);
  btnRefreshBlack = NewButton(QStringLiteral("刷新列表(&F)"), "btnRefreshBlack", page);
  btnUnLock = NewButton(QStringLiteral("解除锁定(&U)"), "btnUnLock", page);
  // Column 0 holds the user name of stored entries and a decorated address or account for guard
  // blocks.
  lvBlack = ListView("lvBlack", {{"用户名", 100}, {"锁定时间", 160}, {"最后访问时间", 160}}, page);
  LayOutListPage(page, QStringLiteral("系统已经拒绝以下IP地址的远程连接"), lvBlack, {btnRefreshBlack, btnUnLock});
  connect(btnRefreshBlack, &QPushButton::clicked, this, &TfrmNetSet::ShowBlackList);
  connect(btnUnLock, &QPushButton::clicked, this, &TfrmNetSet::btnUnLockClick);
  return page;
}

void TfrmNetSet::LoadParams() {
  // The hidden boxes are filled too, so SaveParams can write their values back unchanged.
  chkAllow->setChecked(NetOption.AllowRemote);
  edtPort->setText(QString::number(NetOption.Port));
  edtIPEmail->setText(NetOption.MailAddr);
  chkSendMail->setChecked(NetOption.SendIP);
  // Set directly because setChecked emits toggled only on a change, so an unticked box that stays
  // unticked would otherwise leave the address box enabled.
  edtIPEmail->setEnabled(NetOption.SendIP);
  // A stored value without a button leaves the group unchecked; applying then keeps it.
  if (NetOption.Rate >= 1 && NetOption.Rate <= 6) rbRate[static_cast<size_t>(NetOption.Rate - 1)]->setChecked(true);
  if (NetOption.Quality >= 1 && NetOption.Quality <= 4)
    rbPic[static_cast<size_t>(NetOption.Quality - 1)]->setChecked(true);
  // Shown on the parameter page but read back only by SaveUser.
  edtMaxSession->setText(QString::number(NetOption.MaxSession));
}

void TfrmNetSet::ShowUser() {
  // Only the first account in UserList is shown and edited; with an empty list the three boxes
  // stay blank.
  if (!UserList.empty()) {
    edtName->setText(UserList.front()->User);
    edtPswd->setText(UserList.front()->Pswd);
    edtMonitorPswd->setText(UserList.front()->MonitorPswd);
  }
  // A live-broadcast account lets every viewer in: its remote access password is not used.
  edtMonitorPswd->setEnabled(!(context_.webUser && context_.webUser->MemberMode == QLatin1String("2")));
}

// Apply is enabled only on the two pages ApplyPage can save; the list pages act at once through
// their own buttons.
void TfrmNetSet::PageShown(int index) { btnApply->setEnabled(index == ParamPage || index == UserPage); }

// The list pages have nothing to apply and give false; the other two give whether their save went
// through.
bool TfrmNetSet::ApplyPage(int index) {
  switch (index) {
    case ParamPage: return SaveParams();
    case UserPage: return SaveUser();
    default: return false;
  }
}

// Saves the given options and users together with the current BlackUserList; any std::exception is
// shown to the user and turned into false, so a caller can leave memory untouched on failure.
bool TfrmNetSet::SaveOrSay(const TNetOption& net, const TUserList& users) {
  try {
    SaveNetOptions(net, users, BlackUserList);
    return true;
  } catch (const std::exception& e) {
    ShowSystemMessage(this, QString::fromUtf8(e.what()));
    return false;
  }
}

// Stored into a copy and saved from it first: a number that does not read or a refused
// save leaves the settings in memory as they were.
bool TfrmNetSet::SaveParams() {
  TNetOption net = NetOption;
  // The box is never shown: a stored value it cannot read back (a negative one, say) must
  // not stop the page with a message about a box the user cannot see.
  if (edtPort->text() != QString::number(NetOption.Port)) {
    try {
      net.Port = ReadDecimal(edtPort);
    } catch (const TInvalidInteger& e) {
      // The error is shown and nothing is stored.
      ReportInvalidInteger(this, e);
      return false;
    }
  }
  net.AllowRemote = chkAllow->isChecked();
  net.SendIP = chkSendMail->isChecked();
  // Only the mail address is trimmed; the other values are taken as shown.
  net.MailAddr = edtIPEmail->text().trimmed();
  // The radio buttons are exclusive, so at most one matches; with none checked net.Rate keeps the
  // value copied from NetOption.
  for (int k = 1; k <= 6; ++k)
    if (rbRate[static_cast<size_t>(k - 1)]->isChecked()) net.Rate = k;
  for (int k = 1; k <= 4; ++k)
    if (rbPic[static_cast<size_t>(k - 1)]->isChecked()) net.Quality = k;
  // The users saved are the ones in memory, not the user page's boxes; NetOption is replaced only
  // after this save succeeds.
  if (!SaveOrSay(net, UserList)) return false;
  NetOption = net;
  PostNotification(WM_NET_SETTINGS_CHANGED);
  return true;
}

bool TfrmNetSet::SaveUser() {
  // An empty network password is refused before anything is read; LoginAccount also stops on an
  // empty password.
  if (edtPswd->text().isEmpty()) {
    ShowSystemMessage(this, QStringLiteral("网络密码不能为空!"));
    edtPswd->setFocus();
    return false;
  }
  TNetOption net = NetOption;
  try {
    // The max-session box from the parameter page is read and saved here; a value that does not
    // read as a number stops the save.
    net.MaxSession = ReadDecimal(edtMaxSession);
  } catch (const TInvalidInteger& e) {
    ReportInvalidInteger(this, e);
    return false;
  }
  // The account as typed (not trimmed) in entry 0; any further entries as they were.
  TUserList users;
  // With an empty UserList this typed account becomes the only entry.
  users.push_back(std::make_unique<TUserInfo>(TUserInfo{edtName->text(), edtPswd->text(), edtMonitorPswd->text()}));
  // Later entries are copied, so the list being saved owns its own objects.
  for (size_t i = 1; i < UserList.size(); ++i) users.push_back(std::make_unique<TUserInfo>(*UserList[i]));
  if (!SaveOrSay(net, users)) return false;
  NetOption = net;
  // Runs only after a successful save, handing the registry the account as typed.
  context_.users->SetAccount(edtName->text(), edtPswd->text(), edtMonitorPswd->text());
  PostNotification(WM_NET_SETTINGS_CHANGED);
  return true;
}

void TfrmNetSet::ShowOnlineUsers() {
  // The selection stays on its user when the list is shown again.
  const QString selected = SelectedName(lvUserOnLine);
  // The revision is read before the rows, so a change that lands while the list is built leaves a
  // newer revision for the next poll to redraw.
  shownRevision_ = context_.users->Revision();
  lvUserOnLine->clear();
  for (const TOnlineRow& r : context_.users->OnlineRows()) {
    auto* item = new QTreeWidgetItem(lvUserOnLine, {r.User, r.PeerIP, QString::number(r.PeerPort),
                                                    FormatDateTime(kTimeFormat, r.LoginTime),
                                                    FormatDateTime(kTimeFormat, r.LastTime)});
    // clear() left no current item, so only the first row with the earlier name is reselected and
    // a second row of the same user is not.
    if (!selected.isEmpty() && r.User == selected && !lvUserOnLine->currentItem()) {
      lvUserOnLine->setCurrentItem(item);
      item->setSelected(true);
    }
  }
}

void TfrmNetSet::PollViewers() {
  // Each list is redrawn only when its own revision differs from the one stored at its last
  // drawing.
  if (context_.users->Revision() != shownRevision_) ShowOnlineUsers();
  if (context_.users->Guard().Revision() != shownBlocks_) ShowBlackList();
}

void TfrmNetSet::ShowBlackList() {
  lvBlack->clear();
  // Stored entries come first; their rows carry no role data, so btnUnLockClick reads kind 0 for
  // them.
  for (const auto& b : BlackUserList)
    new QTreeWidgetItem(lvBlack, {b->User, FormatDateTime(kTimeFormat, b->LockTime), FormatDateTime(kTimeFormat, b->LastTime)});
  // After them the addresses and accounts refused for a while after too many wrong
  // passwords: kept in memory only, and unlocked the same way.
  shownBlocks_ = context_.users->Guard().Revision();
  for (const TBlockRow& r : context_.users->Guard().Blocks()) {
    const QString until = FormatDateTime(QStringLiteral("hh:nn:ss"), r.until);
    // Column 0 is decorated with the end time and, for accounts, a marker, so the raw who value is
    // kept in a role for unlocking.
    const QString name = r.account ? QStringLiteral("%1 (帐号, 暂时封锁至%2)").arg(r.who, until)
                                   : QStringLiteral("%1 (暂时封锁至%2)").arg(r.who, until);
    auto* item = new QTreeWidgetItem(lvBlack, {name, FormatDateTime(kTimeFormat, r.since), FormatDateTime(kTimeFormat, r.lastFailure)});
    item->setData(0, kBlockKindRole, r.account ? kAccountBlock : kAddressBlock);
    item->setData(0, kBlockWhoRole, r.who);
  }
}

// Takes the selected viewer out with `op` and ends its link; false without a selected row.
bool TfrmNetSet::DropSelectedViewer(TDropped (TRemoteUsers::*op)(const QString&)) {
  const QString name = SelectedName(lvUserOnLine);
  if (name.isEmpty()) return false;
  // op removes the viewer from the registry and returns what its link still holds, which closeLink
  // then ends; without closeLink the viewer is only removed.
  const TDropped dropped = (context_.users->*op)(name);
  if (context_.closeLink) context_.closeLink(dropped);
  // The row is removed directly and the new revision taken, so the next poll does not redraw for
  // this change.
  delete lvUserOnLine->currentItem();
  shownRevision_ = context_.users->Revision();
  return true;
}

// Disconnects without touching the black list, so nothing is saved.
void TfrmNetSet::btnForceDisconnectClick() { DropSelectedViewer(&TRemoteUsers::ForceDisconnect); }

void TfrmNetSet::btnAddToBlackClick() {
  // With no selected viewer nothing happens; otherwise the lists are saved with the current
  // options (a failure is shown) and the black list is redrawn.
  if (!DropSelectedViewer(&TRemoteUsers::BlackList)) return;
  SaveOrSay(NetOption, UserList);
  ShowBlackList();
}

void TfrmNetSet::btnUnLockClick() {
  const QTreeWidgetItem* item = lvBlack->currentItem();
  if (!item || !item->isSelected()) return;
  // A non-zero kind marks a guard block: it is lifted in memory and the list redrawn, with nothing
  // saved.
  if (const int kind = item->data(0, kBlockKindRole).toInt()) {
    context_.users->Guard().Unblock(kind == kAccountBlock, item->data(0, kBlockWhoRole).toString());
    ShowBlackList();
    return;
  }
  // A stored entry is unlocked by the user name in column 0, its row deleted, and the lists saved.
  context_.users->Unlock(item->text(0));
  delete item;
  SaveOrSay(NetOption, UserList);
}

void TfrmNetSet::btn1Click() {
  const QString ip = LocalAddress().trimmed();
  // A blank local address shows a note and leaves the clipboard as it was.
  lblLocalIP->setText(ip.isEmpty() ? QStringLiteral("(无法得到本地IP)") : ip);
  if (!ip.isEmpty()) Copy(ip);
}

// The page is fetched on a thread of its own, so a slow network never holds the window. The
// answer is posted to the dialog, which drops it when the dialog is gone (the queue is
// joined before the dialog's QObject part goes).
void TfrmNetSet::BitBtn1Click() {
  // A second press while a lookup runs is ignored; the button is also disabled until the answer
  // arrives.
  if (lookingUp_) return;
  // The queue is created on the first lookup and kept for later ones.
  if (!lookups_) lookups_ = std::make_unique<TServiceQueue>(0);
  lookingUp_ = true;
  BitBtn1->setEnabled(false);
  // The label text from before the lookup travels with the task so a failure can put it back.
  const QString previous = lblWanIP->text();
  lblWanIP->setText(QStringLiteral("正在查询…"));
  // The page address is copied into the task, so the worker never reads context_.
  lookups_->Post([this, previous, page = context_.publicAddressPage](TransferCancel& cancel) {
    QString ip, error;
    try {
      HttpLimits limits;
      // The whole lookup is bounded to 10 000 ms, and cancel is passed through to GetPublicIP.
      limits.totalTimeoutMs = 10'000;
      ip = GetPublicIP(page, limits, &cancel).trimmed();
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    // The worker touches no widgets; the result is handled in PublicIPAnswered on the dialog's
    // thread.
    QMetaObject::invokeMethod(
        this, [this, previous, ip, error] { PublicIPAnswered(previous, ip, error); }, Qt::QueuedConnection);
  });
}

void TfrmNetSet::PublicIPAnswered(const QString& previous, const QString& ip, const QString& error) {
  // The busy flag and the button are reset first, so PublicLookupIdle turns true on every outcome.
  lookingUp_ = false;
  BitBtn1->setEnabled(true);
  if (!error.isEmpty()) {
    // On error the earlier label text comes back before the message is shown.
    lblWanIP->setText(previous);
    ShowSystemMessage(this, QStringLiteral("无法得到外网IP：") + error);
    return;
  }
  // The clipboard keeps what the user had when there is no address to put there.
  lblWanIP->setText(ip.isEmpty() ? QStringLiteral("(无法得到外网IP)") : ip);
  if (!ip.isEmpty()) Copy(ip);
}

}  // namespace vigil::remote
