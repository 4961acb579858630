/*
 * Builds the shared pieces of the settings dialogs: number-box reading with an exception that
 * carries the offending box, factories for edits, buttons and labels, radio pairs, folder rows, a
 * fix-and-centre helper and TPagedDialog. TPagedDialog keeps a QStackedWidget of pages in step
 * with an exclusive QButtonGroup of tool buttons whose ids equal the stack indexes. Because of
 * that, a button click and ShowPage both end in the same page switch and the same PageShown hook.
 * A subclass calls AddPage for each page and then FinishPages. The first show then fixes the size
 * and centres the window, and "应用(&A)" hands the current page index to ApplyPage.
 */
#include "DialogParts.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "dialogs/SystemDialogs.h"
#include "dialogs/SystemMessage.h"
#include "platform/Shell.h"
#include "settings/Options.h"
#include "settings/SystemServices.h"

namespace vigil {

// The message names the trimmed text the user typed, not the "0"-prefixed text that was parsed;
// box_ is kept so the reporter can return the focus to that box.
TInvalidInteger::TInvalidInteger(const QString& text, QWidget* box)
    : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()),
      box_(box) {}

int ReadDecimal(QLineEdit* box, bool zeroFirst) {
  const QString typed = box->text().trimmed();
  const QString text = zeroFirst ? QStringLiteral("0") + typed : typed;
  // Each character must be an ASCII digit, because toInt on its own would also accept a leading
  // sign; an empty string fails here too. Example: "-5" with zeroFirst becomes "0-5", fails the
  // loop, and throws with "-5".
  bool digits = !text.isEmpty();
  for (QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  bool ok = false;
  // When the digit check fails, toInt is skipped and ok stays false, so one throw covers both bad
  // characters and values too large for int, such as "99999999999".
  const int value = digits ? text.toInt(&ok, 10) : 0;
  if (!ok) throw TInvalidInteger(typed, box);
  return value;
}

void ReportInvalidInteger(QWidget* owner, const TInvalidInteger& e) {
  ShowSystemMessage(owner, QString::fromUtf8(e.what()));
  // The focus only moves to a box that can take it; a disabled box is left alone.
  if (QWidget* box = e.Box(); box && box->isEnabled()) box->setFocus();
}

void AcceptDigitsOnly(QLineEdit* box, int maxDigits) {
  // With maxDigits 4 the pattern is "[0-9]{0,4}". The validator, owned by the box, rejects other
  // keys and pastes, and setMaxLength also cuts longer text.
  const QString pattern = maxDigits > 0 ? QStringLiteral("[0-9]{0,%1}").arg(maxDigits) : QStringLiteral("[0-9]*");
  box->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), box));
  if (maxDigits > 0) box->setMaxLength(maxDigits);
}

QLineEdit* NewEdit(QWidget* parent, const char* name, bool masked) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  if (masked) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
  }
  return edit;
}

QPushButton* NewButton(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

QLabel* NewLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  if (buddy) label->setBuddy(buddy);
  return label;
}

void SelectPair(QRadioButton* first, QRadioButton* second, int value, int a, int b) {
  // Radio buttons of one parent exclude each other; "neither" needs that off for a moment.
  for (QRadioButton* r : {first, second}) r->setAutoExclusive(false);
  // Neither button ends up checked when value matches neither a nor b, for example value 2 with a
  // 0 and b 1.
  first->setChecked(value == a);
  second->setChecked(value == b);
  for (QRadioButton* r : {first, second}) r->setAutoExclusive(true);
}

TFolderRow NewFolderRow(QWidget* parent, const char* editName, const QString& prompt,
                        const QString& browseText, const QString& openText) {
  TFolderRow row;
  row.edit = NewEdit(parent, editName);
  // The box is read-only, so its text changes only through the browse button or through code.
  row.edit->setReadOnly(true);
  row.edit->setMinimumWidth(220);
  row.browse = new QPushButton(browseText, parent);
  QLineEdit* edit = row.edit;
  // The lambda holds the edit pointer, and tying the connection to parent drops it when the parent
  // and its children go away. The text is replaced only when the picker returns a folder, so
  // cancelling keeps the old one.
  QObject::connect(row.browse, &QPushButton::clicked, parent, [edit, prompt] {
    if (auto folder = BrowseForFolder(edit->window(), prompt)) edit->setText(*folder);
  });
  // Without openText no open button is made and row.open stays null, so callers must check it
  // before placing it.
  if (!openText.isEmpty()) {
    row.open = new QPushButton(openText, parent);
    QObject::connect(row.open, &QPushButton::clicked, parent, [edit] {
      const QString folder = edit->text().trimmed();
      if (!folder.isEmpty()) OpenWithDesktop(folder);
    });
  }
  return row;
}

void FixSizeAndCentre(QDialog* dialog) {
  // adjustSize runs first so the layout settles and sizeHint reflects the current contents;
  // expandedTo then keeps the fixed size at least as large as the minimum hint.
  dialog->adjustSize();
  dialog->setFixedSize(dialog->sizeHint().expandedTo(dialog->minimumSizeHint()));
  // With no screen at all, only the size is fixed. frameGeometry includes the window frame, so the
  // whole window, not just its client area, is centred in the available area.
  QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog->move(frame.topLeft());
  }
}

bool SaveOptionsOrSay(QWidget* owner, const TOption& option) {
  // Any std::exception from SaveOptions becomes a message box and a false result; nothing is
  // retried.
  try {
    SaveOptions(option);
    return true;
  } catch (const std::exception& e) {
    ShowSystemMessage(owner, QString::fromUtf8(e.what()));
    return false;
  }
}

TPagedDialog::TPagedDialog(const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);

  buttonColumn_ = new QFrame(this);
  static_cast<QFrame*>(buttonColumn_)->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(buttonColumn_);
  column->setContentsMargins(4, 4, 4, 4);
  // The stretch stays below the page buttons because AddPage inserts each button at its page
  // index, ahead of the stretch.
  column->addStretch();
  pageButtons_ = new QButtonGroup(this);
  pageButtons_->setExclusive(true);
  pages_ = new QStackedWidget(this);
  // idClicked passes the button id, which AddPage makes equal to the page index.
  connect(pageButtons_, &QButtonGroup::idClicked, this, &TPagedDialog::ShowPage);

  btnApply = new QPushButton(QStringLiteral("应用(&A)"), this);
  btnApply->setObjectName(QStringLiteral("btnApply"));
  btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnHelp = new QPushButton(QStringLiteral("帮助(&H)"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));
  for (QPushButton* b : {btnApply, btnCancel, btnHelp}) b->setAutoDefault(false);
  connect(btnApply, &QPushButton::clicked, this, &TPagedDialog::btnApplyClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [] { OpenHelp(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnApply);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  // The row is kept so AddToButtonRow can insert ahead of its leading stretch.
  buttonRow_ = buttons;
  auto* body = new QHBoxLayout;
  body->addWidget(buttonColumn_);
  body->addWidget(pages_, 1);
  layout_ = new QVBoxLayout(this);
  layout_->addLayout(body, 1);
  layout_->addLayout(buttons);
}

void TPagedDialog::SetHeading(const QString& title, const QString& text) {
  auto* heading = new QFrame(this);
  heading->setObjectName(QStringLiteral("pnlHeading"));
  heading->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(heading);
  auto* titleLabel = new QLabel(title, heading);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  titleLabel->setFont(bold);
  column->addWidget(titleLabel);
  column->addWidget(new QLabel(text, heading));
  // Index 0 puts the heading above the pages and the button row; each call adds another heading
  // frame.
  layout_->insertWidget(0, heading);
}

// Inserting at 0 places the widget before the stretch, at the left end; each later call lands
// further left.
void TPagedDialog::AddToButtonRow(QWidget* widget) { buttonRow_->insertWidget(0, widget); }

void TPagedDialog::AddPage(const char* buttonName, const QString& title, const QString& iconName,
                           QWidget* page) {
  // The index is read before addWidget, so it is the new page's stack index. The same number
  // serves as the button id, the tag and the position in the column.
  const int index = pages_->count();
  pages_->addWidget(page);
  auto* b = new QToolButton(buttonColumn_);
  b->setObjectName(QString::fromLatin1(buttonName));
  b->setText(title);
  // Falls back to a standard style icon when the theme has no icon of that name.
  b->setIcon(QIcon::fromTheme(iconName, style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
  b->setIconSize(QSize(32, 32));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setCheckable(true);
  b->setAutoRaise(true);
  b->setMinimumWidth(84);
  b->setProperty("tag", index);
  pageButtons_->addButton(b, index);
  auto* column = static_cast<QVBoxLayout*>(buttonColumn_->layout());
  column->insertWidget(index, b);
}

void TPagedDialog::FinishPages() {
  // Checks the first button and runs PageShown(0); with no pages, ShowPage ignores the call.
  ShowPage(0);
  adjustSize();
}

int TPagedDialog::CurrentPage() const { return pages_->currentIndex(); }

void TPagedDialog::ShowPage(int index) {
  // Out-of-range indexes are ignored, so PageShown only ever receives a valid page.
  if (index < 0 || index >= pages_->count()) return;
  pages_->setCurrentIndex(index);
  // setChecked does not emit clicked, so this does not loop back into ShowPage through idClicked.
  if (QAbstractButton* b = pageButtons_->button(index)) b->setChecked(true);
  PageShown(index);
}

void TPagedDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only the first show fixes the size and position; later shows keep the window where it was
  // left.
  if (placed_) return;
  placed_ = true;
  FixSizeAndCentre(this);
}

// Only the page currently showing is applied.
void TPagedDialog::btnApplyClick() { ApplyPage(CurrentPage()); }

}  // namespace vigil
