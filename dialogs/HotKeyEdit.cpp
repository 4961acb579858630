/*
 * Turns key presses into the stored 16-bit shortcut and turns that value back into text.
 * VirtualKeyOf and QtKeyOf map letters, digits and F1 to F24 by offset, and a few named keys
 * through one shared table. keyPressEvent ORs the modifier bits above the low byte, and
 * SetShortcut keeps the value in shortcut_ and shows ShortcutText of it.
 */
#include "HotKeyEdit.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace vigil {
namespace {

constexpr uint16_t kShift = 0x2000, kCtrl = 0x4000, kAlt = 0x8000;

struct KeyPair {
  int qt, vk;
};
constexpr KeyPair kNamedKeys[] = {
    {Qt::Key_Space, 0x20},  {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},   {Qt::Key_Left, 0x25},   {Qt::Key_Up, 0x26},       {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},   {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},   {Qt::Key_Pause, 0x13},
    {Qt::Key_Return, 0x0D}, {Qt::Key_Print, 0x2C},
};

}  // namespace

int VirtualKeyOf(int qtKey) {
  // Letters, digits and function keys are contiguous in both numberings, so an offset maps them;
  // for example, Qt::Key_C gives 0x41 + 2 = 0x43.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x41 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x30 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  for (const KeyPair& k : kNamedKeys)
    if (k.qt == qtKey) return k.vk;
  return 0;
}

int QtKeyOf(int vk) {
  if (vk >= 0x41 && vk <= 0x5A) return Qt::Key_A + (vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return Qt::Key_0 + (vk - 0x30);
  // The range 0x70 to 0x87 covers the 24 keys F1 to F24, matching the range in VirtualKeyOf.
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  for (const KeyPair& k : kNamedKeys)
    if (k.vk == vk) return k.qt;
  return 0;
}

QString ShortcutText(uint16_t shortcut) {
  if (shortcut == 0) return QStringLiteral("无");
  int combination = QtKeyOf(shortcut & 0xFF);
  if (shortcut & kShift) combination |= Qt::SHIFT;
  if (shortcut & kCtrl) combination |= Qt::CTRL;
  if (shortcut & kAlt) combination |= Qt::ALT;
  // QtKeyOf returned 0 here, leaving only modifier bits; for example, 0x2001 is shown as "0x2001".
  if ((combination & ~Qt::KeyboardModifierMask) == 0)  // a code we have no name for
    return QStringLiteral("0x%1").arg(shortcut, 4, 16, QLatin1Char('0'));
  return QKeySequence(combination).toString(QKeySequence::NativeText);
}

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);  // typed text never lands here; keys are caught below
  setText(ShortcutText(0));
}

void THotKeyEdit::SetShortcut(uint16_t shortcut) {
  shortcut_ = shortcut;
  setText(ShortcutText(shortcut));
}

void THotKeyEdit::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers();
  // Tab, Escape and Enter keep their dialog meaning, so the box never traps the keyboard.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape ||
      (key == Qt::Key_Return && mods == Qt::NoModifier) || key == Qt::Key_Enter) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  // With a modifier held, Delete is recorded as a shortcut instead of clearing the box.
  if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && mods == Qt::NoModifier) {
    SetShortcut(0);
    return;
  }
  const int vk = VirtualKeyOf(key);
  if (vk == 0) return;  // a modifier alone, or a key a shortcut cannot hold
  uint16_t value = static_cast<uint16_t>(vk);
  if (mods & Qt::ShiftModifier) value |= kShift;
  if (mods & Qt::ControlModifier) value |= kCtrl;
  // Example: Ctrl+Alt+F12 gives 0x70 + 11 = 0x7B, then 0x7B | 0x4000 | 0x8000 = 0xC07B.
  if (mods & Qt::AltModifier) value |= kAlt;
  SetShortcut(value);
}

}  // namespace vigil
