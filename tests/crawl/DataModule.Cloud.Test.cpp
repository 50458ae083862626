#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CloudTestFields.h"
#include "DataModule.Cloud.h"
#include "FixtureServer.h"
#include "Project.Log.h"
#include "Utils.Assert.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string DefaultToken(TCloudSettings::DefaultToken);

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> B2BValues(const std::string& company, const std::string& qq) {
  return {company, "张三", "zs@a.test", qq, "wx_1", "010-1", "螺丝", "广东", "深圳", "南山路 1 号"};
}

std::unique_ptr<TDigResult> CompanyResult(const std::string& company, const std::string& qq = "12345") {
  return SearchResult("set_BaiduB2B", FieldsData(BaiduB2BTitles(), B2BValues(company, qq)));
}

std::unique_ptr<TDigResult> FacebookResult(const std::string& name) {
  return SearchResult("set_Facebook", FieldsData(FacebookTitles(), {"100012", name, "餐厅", "About", "1 Main St", "+1 555", "c@cafe.test",
                                                                  "https://cafe.test/", "", "https://instagram.test/cafe",
                                                                  "https://youtube.test/cafe"}));
}

template <class... T> std::vector<std::unique_ptr<TDigResult>> Results(std::unique_ptr<T>... results) {
  std::vector<std::unique_ptr<TDigResult>> batch;
  (batch.push_back(std::move(results)), ...);
  return batch;
}

void AnswerJson(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

class CloudUploadTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The service stores what it is given and answers with its copy.
    FServer.Route("POST", "/ants/(Companies|Facebook)/", [](const httplib::Request& request, httplib::Response& response) {
      auto copy = nlohmann::ordered_json::parse(request.body);
      copy["iD"] = 42;
      AnswerJson(response, 201, copy.dump());
    });
  }
  void TearDown() override {
    // Whatever happened, the token never reached a log line.
    EXPECT_FALSE(Contains(FLog.AllText(), FToken));
  }

  TCloudSettings Settings() {
    TCloudSettings settings;
    settings.Host = FServer.BaseURL();
    settings.Token = FToken;
    settings.Connection.ConnectTimeOutMs = 2000;
    settings.Connection.TimeOutMs = 2000;
    settings.Connection.TotalTimeOutMs = 4000;
    return settings;
  }

  std::string FToken = DefaultToken;
  TLogCapture FLog;
  std::atomic<int> FCalls{0}; // for handlers that answer by the number of the call
  TFixtureServer FServer;     // stops (and ends its handlers) before the members above go
};

// ---- Settings ------------------------------------------------------------------------------------------

TEST(CloudSettingsTest, TheHomeAddressIsTheOriginWithItsPortAndTheBasePath) {
  TCloudSettings settings;
  EXPECT_EQ(settings.Token, DefaultToken);
  const struct {
    const char* Host;
    const char* Home;
  } accepted[] = {
      {"", ""},
      {"  ", ""},
      {"https://cloud.example", "https://cloud.example:12731/ants/"},
      {"https://cloud.example/", "https://cloud.example:12731/ants/"},
      {"HTTPS://cloud.example:8443", "https://cloud.example:8443/ants/"},
      {" https://cloud.example:443 ", "https://cloud.example:443/ants/"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000/ants/"},
      {"http://localhost:5000", "http://localhost:5000/ants/"},
      {"http://[::1]:5000", "http://[::1]:5000/ants/"},
  };
  for (const auto& c : accepted) {
    settings.Host = c.Host;
    EXPECT_EQ(settings.HomeURL(), c.Home) << c.Host;
  }
  // Plain http elsewhere would carry the token across the network in clear.
  for (const char* host : {"http://cloud.example:12731", "http://10.0.0.1", "http://127.0.0.1.example", "ftp://cloud.example",
                           "cloud.example", "https://user:pw@cloud.example", "https://cloud.example/ants/",
                           "https://cloud.example?x=1", "https://cloud.example#f", "https://"}) {
    settings.Host = host;
    EXPECT_THROW(settings.HomeURL(), std::invalid_argument) << host;
  }
}

// ---- Requests ------------------------------------------------------------------------------------------

TEST_F(CloudUploadTest, PostsACompanyWithTheTokenAndItsMembersInOrder) {
  auto cloud = std::make_shared<TDataOutputCloud>(Settings());
  ASSERT_TRUE(cloud->Enabled());
  EXPECT_EQ(cloud->HomeURL(), FServer.BaseURL() + "/ants/");
  cloud->AddData(Results(CompanyResult("甲公司")));

  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/ants/Companies/");
  EXPECT_EQ(requests[0].Header("Authorization"), "Token " + DefaultToken);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Body,
            R"({"iD":0,"company":"甲公司","createdTime":"1899-12-30T00:00:00.000Z","modifiedTime":"1899-12-30T00:00:00.000Z",)"
            R"("country":"中国","state":"广东","city":"深圳","address":"南山路 1 号","contact_name":"张三","contact_email":"zs@a.test",)"
            R"("contact_tel":"010-1","contact_qq":"12345","contact_wx":"wx_1","product":"螺丝"})");
  EXPECT_EQ(cloud->SavedCount(), 1);
  EXPECT_EQ(cloud->FailedCount(), 0);
  EXPECT_TRUE(FLog.Errors().empty());
}

TEST_F(CloudUploadTest, PostsAFacebookPageWithItsProfileLinks) {
  FToken = "another-token";
  TDataOutputCloud cloud(Settings());
  cloud.OutputResults(Results(FacebookResult("Café & Co")));

  const auto request = FServer.LastRequest();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Path, "/ants/Facebook/");
  EXPECT_EQ(request.Header("Authorization"), "Token another-token");
  EXPECT_EQ(request.Body, R"({"iD":0,"facebook_ID":"100012","facebook_name":"Café & Co","category":"餐厅","details":"About",)"
                          R"("address":"1 Main St","tel":"+1 555","email":"c@cafe.test","web_site":"https://cafe.test/",)"
                          R"("web_site_2":"","instagram":"https://instagram.test/cafe","youtube":"https://youtube.test/cafe"})");
  EXPECT_EQ(cloud.SavedCount(), 1);
}

TEST_F(CloudUploadTest, EachResultGoesToItsSourcesResourceAndKeepsNothingOfTheLastOne) {
  TDataOutputCloud cloud(Settings());
  cloud.OutputResults(Results(CompanyResult("甲公司", "12345"), FacebookResult("P"), CompanyResult("乙公司", ""), std::unique_ptr<TDigResult>()));

  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Path, "/ants/Companies/");
  EXPECT_EQ(requests[1].Path, "/ants/Facebook/");
  EXPECT_EQ(requests[2].Path, "/ants/Companies/");
  const auto first = nlohmann::json::parse(requests[0].Body);
  const auto second = nlohmann::json::parse(requests[2].Body);
  EXPECT_EQ(first["contact_qq"], "12345");
  EXPECT_EQ(second["company"], "乙公司");
  EXPECT_EQ(second["contact_qq"], "");
  EXPECT_EQ(second["country"], "中国");
  EXPECT_EQ(cloud.SavedCount(), 3);
}

TEST_F(CloudUploadTest, AnOriginWithOddTextStillNamesItsSource) {
  // Control characters and broken UTF-8 in the keyword, and a keyword that looks like the engine field.
  const std::string keyword = "k\x01\x1f\xff\"FSearchEngineType\":\"set_Facebook\"";
  TDataOutputCloud cloud(Settings());
  cloud.OutputResults(Results(SearchResult("set_BaiduB2B", FieldsData(BaiduB2BTitles(), B2BValues("A", "1")), keyword)));
  ASSERT_EQ(FServer.RequestCount(), 1u);
  EXPECT_EQ(FServer.LastRequest().Path, "/ants/Companies/");
}

// ---- The REST client -----------------------------------------------------------------------------------

TEST_F(CloudUploadTest, TheRESTClientSetsMethodAndBodyAfreshOnEveryCall) {
  FServer.Route("", "/ants/Facebook/5/", [](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "DELETE")
      response.status = 204;
    else
      AnswerJson(response, 200, R"({"iD":5,"facebook_name":"Stored","createdTime":"x","extra":1})");
  });
  TBrinqCloud<TFacebook> cloud(Settings().HomeURL(), "Facebook", FToken);
  TFacebook page;
  page.FromMultiFieldsData(FieldsData({"名称"}, {"New"}));

  cloud.Delte(5);
  const auto saved = cloud.Save(page);
  const auto stored = cloud.Get(5);
  cloud.Delte(5);

  ASSERT_TRUE(saved && stored);
  EXPECT_EQ(saved->ID(), 42);
  EXPECT_EQ(saved->FacebookName(), "New");
  EXPECT_EQ(stored->ID(), 5);
  EXPECT_EQ(stored->FacebookName(), "Stored");
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* expected[][2] = {{"DELETE", "/ants/Facebook/5/"}, {"POST", "/ants/Facebook/"}, {"GET", "/ants/Facebook/5/"},
                               {"DELETE", "/ants/Facebook/5/"}};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Method, expected[i][0]) << i;
    EXPECT_EQ(requests[i].Path, expected[i][1]) << i;
    EXPECT_EQ(requests[i].Header("Authorization"), "Token " + FToken) << i;
    EXPECT_EQ(requests[i].Body.empty(), i != 1) << i;
  }
}

TEST_F(CloudUploadTest, ANonSuccessAnswerFailsWithStatusReasonAndDetail) {
  const struct {
    int Status;
    const char* Body;
    const char* Message;
  } cases[] = {
      {400, R"({"detail":"d"})", "400 Bad Request d"},
      {404, R"({"detail":"Not found."})", "404 Not Found Not found."},
      {403, R"({"detail":{"why":"x"}})", R"(403 Forbidden {"why":"x"})"},
      {500, "<html>oops</html>", "500 Internal Server Error "},
      {502, R"({"other":"member"})", "502 Bad Gateway "},
  };
  for (const auto& c : cases) {
    FServer.Route("POST", "/ants/Companies/", [status = c.Status, body = std::string(c.Body)](const httplib::Request&,
                                                                                               httplib::Response& response) {
      AnswerJson(response, status, body);
    });
    TBrinqCloud<TCompany> cloud(Settings().HomeURL(), "Companies", FToken);
    try {
      cloud.Save(TCompany());
      ADD_FAILURE() << c.Status << " was taken for a success";
    } catch (const TCloudError& e) {
      EXPECT_STREQ(e.what(), c.Message);
      EXPECT_EQ(e.StatusCode(), c.Status);
    }
  }
}

TEST_F(CloudUploadTest, ASuccessWithoutAJsonObjectFails) {
  FServer.Route("POST", "/ants/Companies/", [](const httplib::Request&, httplib::Response& response) { AnswerJson(response, 200, "ok"); });
  TBrinqCloud<TCompany> cloud(Settings().HomeURL(), "Companies", FToken);
  EXPECT_THROW(cloud.Save(TCompany()), std::runtime_error);
}

// ---- Failures never stop the uploads -------------------------------------------------------------------

TEST_F(CloudUploadTest, AFailedUploadIsLoggedAndTheNextResultStillGoes) {
  FServer.Route("POST", "/ants/Companies/", [this](const httplib::Request&, httplib::Response& response) {
    if (FCalls++ == 0)
      AnswerJson(response, 400, R"({"detail":"d"})");
    else
      AnswerJson(response, 201, R"({"iD":7})");
  });
  TDataOutputCloud cloud(Settings());
  cloud.OutputResults(Results(CompanyResult("A"), CompanyResult("B")));
  cloud.OutputResults(Results(CompanyResult("C")));

  EXPECT_EQ(FCalls.load(), 3);
  EXPECT_EQ(cloud.FailedCount(), 1);
  EXPECT_EQ(cloud.SavedCount(), 2);
  const auto errors = FLog.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], "Cloud upload to " + FServer.BaseURL() + "/ants/Companies/ failed: 400 Bad Request d")) << errors[0];
}

TEST_F(CloudUploadTest, AServiceThatIsDownIsLoggedPerResult) {
  TCloudSettings settings = Settings();
  {
    TFixtureServer gone;
    settings.Host = gone.BaseURL();
  }
  TDataOutputCloud cloud(settings);
  EXPECT_NO_THROW(cloud.OutputResults(Results(CompanyResult("A"), FacebookResult("B"))));
  EXPECT_EQ(cloud.FailedCount(), 2);
  const auto errors = FLog.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(Contains(errors[0], "/ants/Companies/ failed: ")) << errors[0];
  EXPECT_TRUE(Contains(errors[1], "/ants/Facebook/ failed: ")) << errors[1];
}

TEST_F(CloudUploadTest, AStalledServiceHoldsTheCallerOnlyForTheTimeOut) {
  FServer.Route("POST", "/ants/Companies/", [this](const httplib::Request&, httplib::Response& response) {
    if (FCalls++ == 0)
      FServer.SleepFor(10'000); // never answers in time
    AnswerJson(response, 201, "{}");
  });
  TCloudSettings settings = Settings();
  settings.Connection.TimeOutMs = 300;
  auto cloud = std::make_shared<TDataOutputCloud>(settings);

  // As the page analyser would: the batch is handed over on a thread of its own.
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread analyser([&] {
    cloud->AddData(Results(CompanyResult("A"), CompanyResult("B")));
    done = true;
  });
  while (!done && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long long elapsed = MsSince(start);
  analyser.join();

  EXPECT_TRUE(done.load());
  EXPECT_LT(elapsed, 3000);
  EXPECT_EQ(cloud->FailedCount(), 1);
  EXPECT_EQ(cloud->SavedCount(), 1);
  const auto errors = FLog.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], "Timed out")) << errors[0];
}

TEST_F(CloudUploadTest, AServiceThatTricklesIsCutAtTheTotalTimeOut) {
  FServer.Route("POST", "/ants/Companies/", [this](const httplib::Request&, httplib::Response& response) {
    response.status = 201;
    response.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
      // One blank every 100 ms: never idle long enough for the inactivity time-out.
      return FServer.SleepFor(100) && sink.write(" ", 1);
    });
  });
  TCloudSettings settings = Settings();
  settings.Connection.TimeOutMs = 400;
  settings.Connection.TotalTimeOutMs = 800;
  TDataOutputCloud cloud(settings);
  const auto start = Clock::now();
  cloud.OutputResults(Results(CompanyResult("A")));
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_EQ(cloud.FailedCount(), 1);
  EXPECT_EQ(FLog.Errors().size(), 1u);
}

TEST_F(CloudUploadTest, TheTokenIsMaskedWhereTheServiceRepeatsIt) {
  FToken = "tok-1234567890";
  FServer.Route("POST", "/ants/Facebook/", [](const httplib::Request& request, httplib::Response& response) {
    AnswerJson(response, 401, nlohmann::json{{"detail", "Invalid token: " + request.get_header_value("Authorization")}}.dump());
  });
  TDataOutputCloud cloud(Settings());
  cloud.OutputResults(Results(FacebookResult("P")));
  const auto errors = FLog.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], "401 Unauthorized Invalid token: Token ***")) << errors[0];
  // TearDown: the token is in no log line.
}

// ---- No address, no upload -----------------------------------------------------------------------------

TEST_F(CloudUploadTest, WithoutAUsableAddressOneLineIsLoggedAndNothingIsSent) {
  for (const char* host : {"", "http://cloud.example:12731", "https://user:secret@cloud.example"}) {
    const size_t before = FLog.Errors().size();
    TCloudSettings settings = Settings();
    settings.Host = host;
    TDataOutputCloud cloud(settings);
    EXPECT_FALSE(cloud.Enabled());
    EXPECT_EQ(cloud.HomeURL(), "");
    cloud.AddData(Results(CompanyResult("A"), FacebookResult("B")));
    cloud.OutputResults(Results(CompanyResult("C")));
    const auto errors = FLog.Errors();
    ASSERT_EQ(errors.size(), before + 1) << host;
    EXPECT_TRUE(Contains(errors.back(), "Cloud upload is off")) << errors.back();
    EXPECT_TRUE(Contains(errors.back(), "\"Host.Cloud\"")) << errors.back();
    EXPECT_EQ(cloud.SavedCount() + cloud.FailedCount(), 0);
  }
  EXPECT_FALSE(Contains(FLog.AllText(), "secret"));
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

// ---- Results the uploader cannot take ------------------------------------------------------------------

TEST_F(CloudUploadTest, AResultOfAnotherKindIsAWiringFault) {
  RegisterTestOrigins();
  const TMultiFieldsData fields = FieldsData(BaiduB2BTitles(), B2BValues("A", "1"));
  auto startURL = std::make_unique<TDigResult>(TURL("https://a.test/", "", TTestInitOrigin("a.test"), 0), THTMLPageDetail("t"));
  startURL->SetItem(fields);
  auto noOrigin = std::make_unique<TDigResult>(TURL("https://a.test/", "", nullptr, 0), THTMLPageDetail("t"));
  noOrigin->SetItem(fields);

  const struct {
    std::unique_ptr<TDigResult> Result;
    const char* Message;
  } cases[] = {
      {std::move(startURL), "Only support search engine for cloud."},
      {std::move(noOrigin), "Only support search engine for cloud."},
      {SearchResult("set_BaiduB2B", TEmailData("a@b.test")), "Must be TMultiFieldsData"},
      {SearchResult("set_Baidu", fields), "Can not support search engine"},
      {SearchResult("set_Mock", fields), "Can not support search engine"},
  };
  TDataOutputCloud cloud(Settings());
  for (const auto& c : cases) {
    try {
      cloud.OutputResults(Results(c.Result->CreateClone()));
      ADD_FAILURE() << c.Message << " was not raised";
    } catch (const TAssertionError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

// ---- TLS -----------------------------------------------------------------------------------------------

TEST(CloudUploadTlsTest, HttpsVerifiesTheServiceAgainstTheGivenAuthority) {
  TLogCapture log;
  TFixtureServer server(TFixtureServer::TKind::fk_Https);
  server.Route("POST", "/ants/Companies/", [](const httplib::Request&, httplib::Response& response) { AnswerJson(response, 201, "{}"); });
  TCloudSettings settings;
  settings.Host = server.BaseURL();
  settings.Connection.TimeOutMs = 2000;

  TDataOutputCloud unknown(settings);
  unknown.OutputResults(Results(CompanyResult("A")));
  EXPECT_EQ(unknown.FailedCount(), 1);
  EXPECT_EQ(server.RequestCount(), 0u);

  settings.Connection.CAFile = server.CAFile();
  TDataOutputCloud trusted(settings);
  trusted.OutputResults(Results(CompanyResult("A")));
  EXPECT_EQ(trusted.SavedCount(), 1);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.LastRequest().Header("Authorization"), "Token " + DefaultToken);
  EXPECT_EQ(log.Errors().size(), 1u);
  EXPECT_FALSE(Contains(log.AllText(), DefaultToken));
}

} // namespace
