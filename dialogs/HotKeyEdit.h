// The hot-key box of the security page: press a combination to set it, Backspace or Delete
// alone to clear it. It holds the stored shortcut value (virtual-key code in the low byte,
// 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt).
#pragma once

#include <QLineEdit>
#include <cstdint>

namespace vigil {

class THotKeyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit THotKeyEdit(QWidget* parent = nullptr);
  uint16_t Shortcut() const { return shortcut_; }
  void SetShortcut(uint16_t shortcut);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  uint16_t shortcut_ = 0;
};

// The key code of a Qt key, 0 for keys a shortcut cannot hold; and back.
int VirtualKeyOf(int qtKey);
int QtKeyOf(int virtualKey);
// "Ctrl+Alt+F12"; "无" for 0.
QString ShortcutText(uint16_t shortcut);

}  // namespace vigil
