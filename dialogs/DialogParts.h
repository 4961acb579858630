// Pieces the settings dialogs share: the paged frame (picture buttons on the left, pages,
// "应用(&A)" / "取消(&C)" / "帮助(&H)"), number boxes and their reading, radio pairs, folder
// rows, and the fixed size centred on the screen.
#pragma once

#include <QDialog>
#include <QString>
#include <stdexcept>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace vigil {

struct TOption;

// A number box held text that is not a whole number; what() is the message the user sees.
class TInvalidInteger : public std::runtime_error {
 public:
  TInvalidInteger(const QString& text, QWidget* box);
  QWidget* Box() const { return box_; }

 private:
  QWidget* box_;
};

// The box's trimmed text as a decimal integer; with `zeroFirst` a "0" is put in front, so an
// empty box reads 0. Throws TInvalidInteger for anything else (signs, letters, too large).
int ReadDecimal(QLineEdit* box, bool zeroFirst = true);
// Shows the error in a "系统提示" box and puts the focus on the box that held it.
void ReportInvalidInteger(QWidget* owner, const TInvalidInteger& e);

// Only the keys "0" to "9" (and editing keys) reach the box; `maxDigits` 0 means no limit.
void AcceptDigitsOnly(QLineEdit* box, int maxDigits = 0);
// A line edit named `name`; masked boxes show "*".
QLineEdit* NewEdit(QWidget* parent, const char* name, bool masked = false);
// A push button named `name` that Enter in another control does not press.
QPushButton* NewButton(const QString& text, const char* name, QWidget* parent);
// A label whose mnemonic moves the focus to `buddy`.
QLabel* NewLabel(const QString& text, QWidget* buddy, QWidget* parent);

// Selects `first` when value == a, `second` when value == b, neither otherwise.
void SelectPair(QRadioButton* first, QRadioButton* second, int value, int a, int b);

// A read-only folder box with "浏览" (the folder picker titled `prompt`) and, when `openText`
// is given, a button that opens the trimmed folder in the file manager.
struct TFolderRow {
  QLineEdit* edit = nullptr;
  QPushButton* browse = nullptr;
  QPushButton* open = nullptr;
};
TFolderRow NewFolderRow(QWidget* parent, const char* editName, const QString& prompt,
                        const QString& browseText, const QString& openText = {});

// Fixes the dialog's size to what its layout needs and centres it on its screen.
void FixSizeAndCentre(QDialog* dialog);

// The frame of the system options and alarm dialogs.
class TPagedDialog : public QDialog {
  Q_OBJECT
 public:
  int CurrentPage() const;
  void ShowPage(int index);

  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 protected:
  explicit TPagedDialog(const QString& caption, QWidget* parent);
  // Adds a page and its picture button (tag = page index).
  void AddPage(const char* buttonName, const QString& title, const QString& iconName, QWidget* page);
  // Ends the construction: first page shown, size fixed.
  void FinishPages();
  // A heading across the top: a bold title over one line of text.
  void SetHeading(const QString& title, const QString& text);
  // A widget at the left end of the button row (a link, say).
  void AddToButtonRow(QWidget* widget);
  // Called after a page was shown (by its button or by ShowPage).
  virtual void PageShown(int) {}
  // Applies and saves the page showing; false when it stopped at a message.
  virtual bool ApplyPage(int index) = 0;
  void showEvent(QShowEvent* e) override;

 private:
  void btnApplyClick();
  QButtonGroup* pageButtons_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* buttonColumn_ = nullptr;
  QBoxLayout* layout_ = nullptr;
  QBoxLayout* buttonRow_ = nullptr;
  bool placed_ = false;
};

// Saves `option`; a refused write is shown in a "系统提示" box. False on failure.
bool SaveOptionsOrSay(QWidget* owner, const TOption& option);

}  // namespace vigil
