// The file player of the recording browser: decodes on a worker thread, paces pictures by
// their times and the speed ratio, hands the newest picture to the UI thread and plays the
// sound through Qt Multimedia. Files being recorded are followed as they grow; files cut
// short play up to the cut.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/playback/MediaDecoder.h"

namespace vigil::playback {

class TAudioOut;

class TMediaPlayer : public QObject {
  Q_OBJECT
 public:
  enum class State { Closed, Opening, Playing, Paused, Stopped, Failed };

  explicit TMediaPlayer(QObject* parent = nullptr);
  ~TMediaPlayer() override;

  // Closes the current file and opens this one; it starts playing once open when `autoPlay`.
  void Open(const QString& file, bool autoPlay = true);
  void Close();
  void Play();   // from the start again when the end was reached
  void Pause();
  void Stop();   // back to the start, first picture shown
  void Seek(qint64 ms);
  void SetSpeed(double ratio);  // 0.1 .. 16; sound plays only at 1
  // Tests and the benchmark: pictures as fast as they decode, no sound.
  void SetPaced(bool paced);
  void SetSoundEnabled(bool on);

  State state() const { return state_; }
  QString file() const { return file_; }
  MediaInfo info() const;
  qint64 position() const { return position_; }
  qint64 duration() const;
  double speed() const { return speed_; }
  QImage CurrentFrame() const;
  qint64 FramesShown() const;  // pictures handed out since Open
  bool Following() const;      // the file is still being written

 signals:
  void Opened();
  void OpenFailed(const QString& message);
  void FrameReady(qint64 ms);  // CurrentFrame() holds a new picture
  void DurationChanged(qint64 ms);
  void StateChanged();
  void Finished();             // the end was reached; the last picture stays
  void Notice(const QString& text);  // something the user should know about the file

 private:
  struct Worker;
  void SetState(State s);
  void OnOpened(bool ok, const QString& message);
  void OnFrame(qint64 ms);
  void OnAudio(const QByteArray& pcm);
  void OnEnd();

  std::unique_ptr<Worker> worker_;
  std::unique_ptr<TAudioOut> audio_;
  QString file_;
  State state_ = State::Closed;
  qint64 position_ = 0;
  qint64 durationSeen_ = -1;
  double speed_ = 1.0;
  bool paced_ = true;
  bool sound_ = true;
  int generation_ = 0;  // one per Open: late calls of an earlier worker are dropped
};

}  // namespace vigil::playback
