#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "Mock.QoroHTTPClient.h"
#include "TestSupport.h"
#include "Utils.Wrapper.h"

namespace {

class QoroHTTPClientMockTest : public ::testing::Test {
protected:
  void TearDown() override { GetQoroRandom().ClearRandomIndex(); }
};

TEST_F(QoroHTTPClientMockTest, AnswersCycleInOrder) {
  TQoroHTTPClientMock mock(std::vector<std::string>{"1", "2", "3"}, 0, 100);
  std::string answers;
  for (int i = 0; i < 5; ++i)
    answers += mock.GetStringFromURL("http://x/" + std::to_string(i));
  EXPECT_EQ(answers, "12312");
  EXPECT_EQ(mock.IPIndex(), 2);
  EXPECT_EQ(mock.GetRealURL(), "http://x/4");
}

TEST_F(QoroHTTPClientMockTest, TextFormSplitsAtCommasAndEmptyListAnswersEmpty) {
  TQoroHTTPClientMock fromText("a,b", 0, 100);
  EXPECT_EQ(fromText.GetStringFromURL("u"), "a");
  EXPECT_EQ(fromText.GetStringFromURL("u"), "b");
  TQoroHTTPClientMock empty(std::vector<std::string>{}, 0, 100);
  EXPECT_EQ(empty.GetStringFromURL("u"), "");
  EXPECT_EQ(empty.GetStringFromURL("u"), "");
}

TEST_F(QoroHTTPClientMockTest, SuccessPercentageIsClampedAndComparedWithTheDraw) {
  struct TCase {
    int percentage;
    int draw;
    bool fails;
  };
  for (const TCase& c : {TCase{150, 99, false}, TCase{100, 99, false}, TCase{50, 50, false}, TCase{49, 50, true}, TCase{-5, 0, false},
                         TCase{-5, 1, true}, TCase{0, 0, false}}) {
    TQoroHTTPClientMock mock(std::vector<std::string>{"ok"}, 0, c.percentage);
    GetQoroRandom().SetRandomIndex({c.draw});
    if (c.fails) {
      EXPECT_THROW(mock.GetStringFromURL("u"), ENetError) << c.percentage << " " << c.draw;
    } else {
      EXPECT_EQ(mock.GetStringFromURL("u"), "ok") << c.percentage << " " << c.draw;
    }
  }
}

TEST_F(QoroHTTPClientMockTest, FailureKeepsLastURLAndIndexAndReachesWithoutExceptionCaller) {
  TQoroHTTPClientMock mock(std::vector<std::string>{"a", "b"}, 0, 50);
  GetQoroRandom().SetRandomIndex({0});
  mock.GetStringFromURL("http://good/");
  GetQoroRandom().SetRandomIndex({99});
  try {
    mock.GetStringFromURL("http://bad/");
    FAIL() << "no failure";
  } catch (const ENetError& error) {
    EXPECT_STREQ(error.what(), "HTTPClient mock exception");
  }
  EXPECT_THROW(mock.GetStringFromURLWithoutException("http://bad/"), ENetError);
  EXPECT_EQ(mock.GetRealURL(), "http://good/");
  EXPECT_EQ(mock.IPIndex(), 1);
}

TEST_F(QoroHTTPClientMockTest, StreamFilePostAndHead) {
  TQoroHTTPClientMock mock(std::vector<std::string>{"\xE4\xB8\xAD", "file text", "post answer"}, 0, 100);
  std::ostringstream stream;
  stream << "x";
  mock.GetStreamFromURL("http://s/", stream);
  EXPECT_EQ(stream.str(), "x\xE4\xB8\xAD\r\n");
  EXPECT_EQ(mock.LastURL(), "http://s/");

  TTempDir dir;
  mock.GetFileFromURL("http://f/", (dir.Path() / "f.txt").string());
  EXPECT_EQ(ReadFileBytes(dir.Path() / "f.txt"), "file text");

  EXPECT_EQ(mock.PostAndResponseString("http://p/", "body"), "post answer");
  EXPECT_EQ(mock.LastPostBody(), "body");

  EXPECT_EQ(mock.GetHeadFromURL("http://h/").LastModified, "");
  mock.SetHeadLastModified("Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(mock.GetHeadFromURL("http://h/").LastModified, "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(mock.GetRealURL(), "http://p/");
}

TEST_F(QoroHTTPClientMockTest, QueriesAreNotImplemented) {
  TQoroHTTPClientMock mock(std::vector<std::string>{"a"}, 0, 100);
  for (const auto& query : std::vector<std::function<void()>>{[&] { mock.GetCookieValue("c"); }, [&] { mock.GetValueFromHead("h"); },
                                                              [&] { mock.GetValueFromBodyWithReg("(r)"); }}) {
    try {
      query();
      FAIL() << "no failure";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "还未实现");
    }
  }
}

TEST_F(QoroHTTPClientMockTest, DelayIsAHundredMillisecondsPlusTheDraw) {
  TQoroHTTPClientMock mock(std::vector<std::string>{"a"}, 2000, 100);
  GetQoroRandom().SetRandomIndex({0, 20}); // success draw, then a 20 ms extra delay
  const auto start = std::chrono::steady_clock::now();
  mock.GetStringFromURL("u");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(120));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

} // namespace
