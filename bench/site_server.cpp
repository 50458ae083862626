// A generated web site for the crawl benchmark, served from loopback addresses so that every host is a
// host of its own: host h (1..H) listens on 127.0.1.h. Each host has an index page "/" linking to its
// P pages "/p/N.html"; a page is about 8 KB of text (every twentieth about 100 KB) with one e-mail address,
// ten links to further pages of its host and two links to pages of other hosts.
//
// With --deep-links the pages of a host form a binary tree under its index instead (the index links to
// page 0, page N to pages 2N+1, 2N+2 and N+1, so page N is about log2(N+1) + 1 links deep), and three pages in
// ten also link to a page in the last third of another host, which is that many levels deeper there: crawled
// in parallel, such a page is easily met first through a long path of its own host and only later through a
// short one from another host. Every page also shows its host's shared address, so the same result is found
// on many pages. As sites differ in speed, host h then answers after h mod 4 milliseconds: the workers of the
// fast hosts run ahead of those of the slow ones.
//
// With --page-mb M every page (not the index) carries M MB of filler text instead, the same bytes for all
// pages (kept once, so that a site of large pages costs the server little memory).
//
//   site_server --seeds FILE [--hosts H] [--pages P] [--deep-links] [--page-mb M]
//
// Writes the index addresses to FILE (one a line), prints "ready" and serves until stdin closes or it is
// killed. Each host is a listener with a thread per connection (keep-alive, like a browser or libcurl
// keeps them); the answers are built once at start, so a request costs a look-up and a send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchHttp.h"

namespace {

std::string Filler(size_t bytes, int seed) {
  static const char* const words[] = {"quality", "service", "product", "factory", "export", "machine", "steel", "price",
                                      "contact", "company", "market", "design", "order", "supply", "global", "partner"};
  std::string text;
  text.reserve(bytes + 64);
  int i = seed;
  while (text.size() < bytes) {
    text += "<p>";
    for (int w = 0; w < 12; ++w) {
      text += words[(i * 7 + w * 3) % 16];
      text += ' ';
    }
    text += "</p>\n";
    ++i;
  }
  return text;
}

struct TSite {
  int Hosts = 50;
  int Pages = 200;
  bool DeepLinks = false;
  int PageMB = 0;                              // 0: the filler sizes above
  std::shared_ptr<const std::string> BigFiller; // with PageMB: every page's filler
  std::vector<std::string> Bases; // "http://127.0.1.h:port"

  std::string Index(int host) const {
    if (DeepLinks)
      return "<html><head><title>Host " + std::to_string(host) + "</title></head><body><h1>Index</h1>\n<a href=\"/p/0.html\">start</a>\n</body></html>";
    std::string body = "<html><head><title>Host " + std::to_string(host) + "</title></head><body><h1>Index</h1>\n";
    for (int p = 0; p < Pages; ++p)
      body += "<a href=\"/p/" + std::to_string(p) + ".html\">page " + std::to_string(p) + "</a>\n";
    body += "</body></html>";
    return body;
  }

  std::string DeepPage(int host, int page) const {
    std::string body = "<html><head><title>Host " + std::to_string(host) + " page " + std::to_string(page) + "</title></head><body>\n";
    body += "<div class=\"contact\">Mail: info" + std::to_string(page) + "@host" + std::to_string(host) + ".example.com, sales@host" +
            std::to_string(host) + ".example.com</div>\n";
    for (const int next : {2 * page + 1, 2 * page + 2, page + 1})
      if (next < Pages)
        body += "<a href=\"/p/" + std::to_string(next) + ".html\">page " + std::to_string(next) + "</a>\n";
    if (Hosts > 1 && (page * 13 + host) % 10 < 3) {
      const int other = (host + 1 + page % (Hosts - 1)) % Hosts;
      const int deep = Pages - 1 - (page * 37 + host) % std::max(1, Pages / 3);
      body += "<a href=\"" + Bases[static_cast<size_t>(other)] + "/p/" + std::to_string(deep) + ".html\">partner</a>\n";
    }
    if (!BigFiller)
      body += Filler(page % 20 == 19 ? 100 * 1024 : 7 * 1024, host * 1000 + page);
    return body;
  }

  std::string Page(int host, int page) const {
    if (DeepLinks)
      return DeepPage(host, page);
    std::string body = "<html><head><title>Host " + std::to_string(host) + " page " + std::to_string(page) + "</title></head><body>\n";
    body += "<div class=\"contact\">Mail: info" + std::to_string(page) + "@host" + std::to_string(host) + ".example.com</div>\n";
    for (int k = 1; k <= 10; ++k)
      body += "<a href=\"/p/" + std::to_string((page + k) % Pages) + ".html\">next " + std::to_string(k) + "</a>\n";
    for (int k = 1; k <= 2; ++k) {
      const int other = (host + k * 7) % Hosts;
      body += "<a href=\"" + Bases[static_cast<size_t>(other)] + "/p/" + std::to_string((page * 3 + k) % Pages) + ".html\">partner</a>\n";
    }
    if (!BigFiller)
      body += Filler(page % 20 == 19 ? 100 * 1024 : 7 * 1024, host * 1000 + page);
    return body;
  }
};

// One host: a listener on its own loopback address and a thread per connection, each answering its
// requests in turn (keep-alive). The answers are complete HTTP messages built once.
class THost {
public:
  int Listen(const std::string& address) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    socklen_t length = sizeof where;
    const int one = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(FListener, 1024) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&where), &length) != 0)
      return -1;
    return ntohs(where.sin_port);
  }
  // The page is body, then filler (when given), then "</body></html>" (unless it is the index).
  void Add(const std::string& path, const std::string& body, std::shared_ptr<const std::string> filler = nullptr, bool closeBody = false) {
    const std::string tail = closeBody ? "</body></html>" : "";
    const size_t length = body.size() + (filler ? filler->size() : 0) + tail.size();
    TAnswer& answer = FAnswers[path];
    answer.Head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
    answer.Filler = std::move(filler);
    answer.Tail = tail;
  }
  void Start() {
    std::thread([this] { Accept(); }).detach();
  }
  void SetDelayMs(int ms) { FDelayMs = ms; }

private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE)
          continue;
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([this, fd] {
        Serve(fd);
        ::close(fd);
      }).detach();
    }
  }
  void Serve(int fd) const {
    static const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot found";
    std::string pending, path;
    while (ReadRequestPath(fd, pending, path)) {
      if (FDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs));
      const auto found = FAnswers.find(path);
      if (found == FAnswers.end()) {
        if (!SendAll(fd, notFound))
          return;
        continue;
      }
      const TAnswer& answer = found->second;
      if (!SendAll(fd, answer.Head) || (answer.Filler && !SendAll(fd, *answer.Filler)) || !SendAll(fd, answer.Tail))
        return;
    }
  }

  struct TAnswer {
    std::string Head; // the header and the page's own text
    std::shared_ptr<const std::string> Filler;
    std::string Tail;
  };
  int FListener = -1;
  int FDelayMs = 0;
  std::map<std::string, TAnswer> FAnswers; // filled before Start, read only afterwards
};

} // namespace

int main(int argc, char** argv) {
  std::string seedsFile;
  TSite site;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--seeds")
      seedsFile = next();
    else if (arg == "--hosts")
      site.Hosts = std::stoi(next());
    else if (arg == "--pages")
      site.Pages = std::stoi(next());
    else if (arg == "--deep-links")
      site.DeepLinks = true;
    else if (arg == "--page-mb")
      site.PageMB = std::stoi(next());
    else {
      std::cerr << "usage: site_server --seeds FILE [--hosts H] [--pages P] [--deep-links] [--page-mb M]\n";
      return 2;
    }
  }
  if (seedsFile.empty() || site.Hosts < 1 || site.Hosts > 250 || site.Pages < 1 || site.PageMB < 0) {
    std::cerr << "usage: site_server --seeds FILE [--hosts H (1..250)] [--pages P]\n";
    return 2;
  }

  std::vector<std::unique_ptr<THost>> hosts;
  for (int h = 0; h < site.Hosts; ++h) {
    auto host = std::make_unique<THost>();
    const std::string address = "127.0.1." + std::to_string(h + 1);
    const int port = host->Listen(address);
    if (port <= 0) {
      std::cerr << "cannot listen on " << address << "\n";
      return 1;
    }
    site.Bases.push_back("http://" + address + ":" + std::to_string(port));
    hosts.push_back(std::move(host));
  }
  if (site.PageMB > 0)
    site.BigFiller = std::make_shared<const std::string>(Filler(static_cast<size_t>(site.PageMB) << 20, 0));
  size_t bytes = 0;
  for (int h = 0; h < site.Hosts; ++h) {
    THost& host = *hosts[static_cast<size_t>(h)];
    if (site.DeepLinks)
      host.SetDelayMs(h % 4);
    host.Add("/", site.Index(h));
    for (int p = 0; p < site.Pages; ++p) {
      const std::string page = site.Page(h, p);
      bytes += page.size() + (site.BigFiller ? site.BigFiller->size() : 0);
      host.Add("/p/" + std::to_string(p) + ".html", page, site.BigFiller, true);
    }
  }
  for (auto& host : hosts)
    host->Start();
  {
    std::ofstream seeds(seedsFile, std::ios::trunc);
    for (const auto& base : site.Bases)
      seeds << base << "/\n";
  }
  std::cout << "ready " << site.Hosts << " hosts x " << site.Pages << " pages, " << bytes / (1024 * 1024) << " MB" << std::endl;
  // Serves until the controlling side closes stdin.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The process ends here; the connection threads go with it.
  std::_Exit(0);
}
