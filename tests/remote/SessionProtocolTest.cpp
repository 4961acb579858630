// The session protocol's texts and rules: command recognition, the login parse with its
// byte-wise separators, camera lists, pacing and JPEG quality, the capture stamp.
#include <gtest/gtest.h>

#include "TempHome.h"
#include "remote/SessionProtocol.h"

namespace vigil::remote {
namespace {

using test::Gbk;

TEST(SessionProtocol, RepliesAreTheExactBytes) {
  EXPECT_EQ(kUnknownCommand.size(), 24u);
  EXPECT_EQ(std::string(kUnknownCommand), Gbk("ERROR: Unknown Command！"));
  EXPECT_EQ(std::string(kUserSeparator), Gbk("★"));
  EXPECT_EQ(std::string(kPasswordSeparator), Gbk("◆"));
}

TEST(SessionProtocol, ClassifiesCommands) {
  const struct {
    const char* text;
    TCommandKind kind;
  } cases[] = {
      {"HELLO ", TCommandKind::Hello},   {"hello there", TCommandKind::Hello}, {"HeLLo x", TCommandKind::Hello},
      {"HELLO", TCommandKind::Unknown},  {"HELLOX", TCommandKind::Unknown},    {" HELLO ", TCommandKind::Unknown},
      {"LOGIN ", TCommandKind::Login},   {"login a", TCommandKind::Login},     {"LOGIN", TCommandKind::Unknown},
      {"QUIT", TCommandKind::Quit},      {"quit", TCommandKind::Quit},         {"QUIT ", TCommandKind::Unknown},
      {"QUITS", TCommandKind::Unknown},  {"", TCommandKind::Unknown},          {"\xA3\xA1", TCommandKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Classify(c.text), c.kind) << c.text;
}

TEST(SessionProtocol, ParsesLoginRequests) {
  const struct {
    std::string text, user, password, cameras;
  } cases[] = {
      {Gbk("LOGIN 张三★密码◆ [1][3] "), Gbk("张三"), Gbk("密码"), "[1][3]"},
      {"LOGIN alice", "", "", "alice"},
      {Gbk("LOGIN alice★pw"), "alice", "", "pw"},
      {Gbk("LOGIN alice◆[2]"), "", "alice", "[2]"},  // no user separator: the password search starts at once
      {Gbk("LOGIN ★◆"), "", "", ""},
      {Gbk("LOGIN a★b★c◆d◆e"), "a", Gbk("b★c"), Gbk("d◆e")},
      {"LOGIN \t\r\n[9]\x01\x02", "", "", "[9]"},
      // Byte-wise search: the lead byte of one character and the trail byte of the next
      // ("\xA1\xA1" then "\xEF\xA1") hold the pair A1 EF across the character boundary.
      {"LOGIN x\xA1\xA1\xEF\xA1pw\xA1\xF4[1]", "x\xA1", "\xA1pw", "[1]"},
      {"LOGIN", "", "", ""},
  };
  for (const auto& c : cases) {
    const TLoginRequest r = ParseLogin(c.text);
    EXPECT_EQ(r.user, c.user) << c.text;
    EXPECT_EQ(r.password, c.password) << c.text;
    EXPECT_EQ(r.cameras, c.cameras) << c.text;
  }
  const TLoginRequest back = ParseLogin(BuildLogin(Gbk("李四"), "p w", "[1][3]"));
  EXPECT_EQ(back.user, Gbk("李四"));
  EXPECT_EQ(back.password, "p w");
  EXPECT_EQ(back.cameras, "[1][3]");
}

TEST(SessionProtocol, CameraListsAskForBracketedNumbers) {
  EXPECT_TRUE(WantsCamera("[1][3]", 1));
  EXPECT_TRUE(WantsCamera("[1][3]", 3));
  EXPECT_FALSE(WantsCamera("[1][3]", 2));
  EXPECT_TRUE(WantsCamera("xx[9]yy", 9));
  EXPECT_FALSE(WantsCamera("1,3", 1));
  EXPECT_FALSE(WantsCamera("[10]", 1));
  EXPECT_FALSE(WantsCamera("[0]", 0));
}

TEST(SessionProtocol, NatTextEndsAtAZeroByte) {
  const unsigned char bytes[] = {'Q', 'U', 'I', 'T', 0, 'X'};
  EXPECT_EQ(NatText(bytes, 6), "QUIT");
  EXPECT_EQ(NatText(bytes, 2), "QU");
  EXPECT_EQ(NatText(bytes, 0), "");
  EXPECT_EQ(NatText(nullptr, 5), "");
}

TEST(SessionProtocol, PacingTable) {
  const struct {
    int rate;
    double fps;
    int divisor;
  } cases[] = {
      {1, 30, 0},  {2, 25, 1}, {2, 30, 2},  // 30 / 20 = 1.5 goes to the even neighbour 2
      {3, 30, 2},  {4, 30, 3}, {4, 25, 2},  // 2.5 goes to 2
      {5, 25, 5},  {5, 30, 6}, {6, 25, 12},  // 12.5 goes to 12
      {6, 15, 8},  {7, 30, 0}, {0, 30, 0},  {5, 2, 0},  // 2 / 5 rounds to 0: every frame
      {5, 0, 0},   {4, 1e300, 1000000},
  };
  for (const auto& c : cases) EXPECT_EQ(PacingDivisor(c.fps, c.rate), c.divisor) << c.rate << " " << c.fps;
  // "Rate" 4 at 30 fps: multiples of 3 go out.
  std::vector<int64_t> sent;
  for (int64_t seq = 1; seq <= 12; ++seq)
    if (PacedIn(seq, 30, 4)) sent.push_back(seq);
  EXPECT_EQ(sent, (std::vector<int64_t>{3, 6, 9, 12}));
  for (int64_t seq = 1; seq <= 5; ++seq) EXPECT_TRUE(PacedIn(seq, 25, 2));
  for (int64_t seq = 1; seq <= 5; ++seq) EXPECT_TRUE(PacedIn(seq, 2, 5));  // divisor 0: every frame
}

TEST(SessionProtocol, QualityTable) {
  const int expected[][2] = {{1, 80}, {2, 50}, {3, 40}, {4, 30}, {0, 50}, {5, 50}, {-1, 50}};
  for (const auto& e : expected) EXPECT_EQ(FrameQuality(e[0]), e[1]) << e[0];
}

TEST(SessionProtocol, CaptureStampIsReadBackAndForgeriesAreRefused) {
  const std::string stamped = std::string("\xFF\xD8\xFF\xFE\x00\x0C", 6) + "VGLT123456" + "\xFF\xD9";
  EXPECT_EQ(ReadCaptureStamp(reinterpret_cast<const uint8_t*>(stamped.data()), stamped.size()), 123456);
  const std::string cases[] = {
      std::string("\xFF\xD8\xFF\xFE\x00\xFF", 6) + "VGLT1",     // length past the end
      std::string("\xFF\xD8\xFF\xFE\x00\x07", 6) + "XXXX1",     // another comment
      std::string("\xFF\xD8\xFF\xFE\x00\x0A", 6) + "VGLT12x4",  // not a number
      std::string("\xFF\xD8\xFF\xFE\x00\x1C", 6) + "VGLT99999999999999999999999",  // overflow
      std::string("\xFF\xD8\xFF\xE0", 4),
  };
  for (const auto& c : cases) EXPECT_EQ(ReadCaptureStamp(reinterpret_cast<const uint8_t*>(c.data()), c.size()), -1);
}

}  // namespace
}  // namespace vigil::remote
