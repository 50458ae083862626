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
//   site_server --seeds FILE [--hosts H] [--pages P] [--deep-links] [--page-mb M] [--subresources]
//               [--slow-hosts S [--slow-ms MS]]
//   site_server --seeds FILE --one-page-hosts N [--directory] [--cookies]
//
// With --subresources every page (the index too) has a style sheet, a script and an image of its host, as
// most pages do (a browser loads them before the page's load event).
//
// With --slow-hosts S every index also links to S more hosts, on 127.0.2.1, 127.0.2.2, ..., each with one
// small page "/" (an address, no links) that it answers only after MS milliseconds (default 25,000): hosts
// that keep a crawler waiting, as a site's outside links to slow or dead servers do. Their pages are not
// seeds.
//
// With --page-mb M every page (not the index) carries M MB of filler text instead, the same bytes for all
// pages (kept once, so that a site of large pages costs the server little memory).
//
// With --one-page-hosts every host has one page, "/", and there are N of them (up to 1,000,000), on
// 127.2.0.1, 127.2.0.2, ... (250 a block of the third and fourth numbers): a page shows its host's own
// address "info@HOST.example.com" and links to its own "/". So many listeners would pass the process's
// limit of open files, so one socket on port P takes the connections to every loopback address: bound to
// all addresses but to the loopback device only, and a connection to anything outside 127/8 is closed. It
// serves from one thread with epoll (no thread per connection, as hosts come and go by the thousand). The
// seeds are the N hosts' pages, or with --directory one directory page on 127.1.0.1 that links to them all
// (crawl it at depth 1 with --max-links N or more). With --cookies each host's page also sets a session
// cookie, as most sites do.
//
// Writes the index addresses to FILE (one a line), prints "ready" and serves until stdin closes or it is
// killed. Each host is a listener with a thread per connection (keep-alive, like a browser or libcurl
// keeps them); the answers are built once at start, so a request costs a look-up and a send.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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
  bool Subresources = false;
  int PageMB = 0;                              // 0: the filler sizes above
  std::shared_ptr<const std::string> BigFiller; // with PageMB: every page's filler
  std::vector<std::string> Bases; // "http://127.0.1.h:port"
  std::vector<std::string> SlowBases; // "http://127.0.2.s:port"

  std::string SlowLinks() const {
    std::string links;
    for (const auto& base : SlowBases)
      links += "<a href=\"" + base + "/\">partner site</a>\n";
    return links;
  }

  // What a page's head holds besides its title.
  std::string Head() const {
    return Subresources ? "<link rel=\"stylesheet\" href=\"/s.css\"><script src=\"/s.js\"></script>" : "";
  }
  std::string Image() const { return Subresources ? "<img src=\"/i.gif\">\n" : ""; }

  std::string Index(int host) const {
    if (DeepLinks)
      return "<html><head><title>Host " + std::to_string(host) + "</title>" + Head() + "</head><body><h1>Index</h1>\n" + Image() +
             "<a href=\"/p/0.html\">start</a>\n" + SlowLinks() + "</body></html>";
    std::string body = "<html><head><title>Host " + std::to_string(host) + "</title>" + Head() + "</head><body><h1>Index</h1>\n" + Image() + SlowLinks();
    for (int p = 0; p < Pages; ++p)
      body += "<a href=\"/p/" + std::to_string(p) + ".html\">page " + std::to_string(p) + "</a>\n";
    body += "</body></html>";
    return body;
  }

  std::string DeepPage(int host, int page) const {
    std::string body = "<html><head><title>Host " + std::to_string(host) + " page " + std::to_string(page) + "</title>" + Head() +
                       "</head><body>\n" + Image();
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
    std::string body = "<html><head><title>Host " + std::to_string(host) + " page " + std::to_string(page) + "</title>" + Head() +
                       "</head><body>\n" + Image();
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
  void Add(const std::string& path, const std::string& body, std::shared_ptr<const std::string> filler = nullptr, bool closeBody = false,
           const std::string& type = "text/html") {
    const std::string tail = closeBody ? "</body></html>" : "";
    const size_t length = body.size() + (filler ? filler->size() : 0) + tail.size();
    TAnswer& answer = FAnswers[path];
    answer.Head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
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

// The --one-page-hosts site: N hosts of one page each behind one loopback-only socket.
class TOnePageHosts {
public:
  static std::string Address(int host) {
    return "127." + std::to_string(2 + host / 62500) + "." + std::to_string(host / 250 % 250) + "." + std::to_string(1 + host % 250);
  }

  // The port, or -1.
  int Listen() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListener < 0)
      return -1;
    const int one = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    static const char loopback[] = "lo";
    if (::setsockopt(FListener, SOL_SOCKET, SO_BINDTODEVICE, loopback, sizeof loopback) != 0)
      return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof where;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(FListener, 4096) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&where), &length) != 0)
      return -1;
    return ntohs(where.sin_port);
  }

  void Start() {
    std::thread([this] { Run(); }).detach();
  }

  // A page on DirectoryHost linking to every host's page; set before Start.
  static constexpr const char* DirectoryHost = "127.1.0.1";
  void SetCookies(bool on) { FCookies = on; }
  void SetDirectory(int hosts, int port) {
    std::string body = "<html><head><title>Directory</title></head><body>\n";
    for (int h = 0; h < hosts; ++h)
      body += "<a href=\"http://" + Address(h) + ":" + std::to_string(port) + "/\">host " + std::to_string(h) + "</a>\n";
    body += "</body></html>";
    FDirectory = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

private:
  struct TConnection {
    std::string Host; // the address the client connected to
    std::string Pending;
    std::string Out;
  };

  std::string Answer(const std::string& host, const std::string& path) const {
    if (path == "/" && host == DirectoryHost && !FDirectory.empty())
      return FDirectory;
    if (path != "/")
      return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot found";
    std::string name = host;
    std::replace(name.begin(), name.end(), '.', '-');
    const std::string body = "<html><head><title>Host " + host + "</title></head><body>\n<div class=\"contact\">Mail: info@" + name +
                             ".example.com</div>\n<a href=\"/\">home</a>\n" + Filler(2 * 1024, static_cast<int>(host.size())) +
                             "</body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + (FCookies ? "Set-Cookie: visit=" + name + "; Path=/\r\n" : std::string()) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  void Close(int fd) {
    ::epoll_ctl(FPoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    FConnections.erase(fd);
  }

  // Sends what is waiting; false when the connection went away.
  static bool Flush(int fd, TConnection& connection) {
    while (!connection.Out.empty()) {
      const ssize_t put = ::send(fd, connection.Out.data(), connection.Out.size(), MSG_NOSIGNAL);
      if (put < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
      connection.Out.erase(0, static_cast<size_t>(put));
    }
    return true;
  }

  void AcceptAll() {
    for (;;) {
      sockaddr_in local{};
      socklen_t length = sizeof local;
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0)
        return;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || (ntohl(local.sin_addr.s_addr) >> 24) != 127) {
        ::close(fd);
        continue;
      }
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event event{};
      event.events = EPOLLIN | EPOLLOUT | EPOLLET;
      event.data.fd = fd;
      FConnections[fd].Host = text;
      ::epoll_ctl(FPoll, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Reads what came (edge-triggered: until the socket has nothing more), answers every whole request.
  bool Serve(int fd, TConnection& connection) {
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got == 0)
        return false;
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          break;
        return false;
      }
      connection.Pending.append(buffer, static_cast<size_t>(got));
    }
    for (size_t end; (end = connection.Pending.find("\r\n\r\n")) != std::string::npos;) {
      const size_t pathStart = connection.Pending.find(' ') + 1;
      connection.Out += Answer(connection.Host, connection.Pending.substr(pathStart, connection.Pending.find(' ', pathStart) - pathStart));
      connection.Pending.erase(0, end + 4);
    }
    return Flush(fd, connection);
  }

  void Run() {
    FPoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = FListener;
    ::epoll_ctl(FPoll, EPOLL_CTL_ADD, FListener, &event);
    std::vector<epoll_event> events(256);
    for (;;) {
      const int count = ::epoll_wait(FPoll, events.data(), static_cast<int>(events.size()), -1);
      for (int i = 0; i < count; ++i) {
        const int fd = events[static_cast<size_t>(i)].data.fd;
        if (fd == FListener) {
          AcceptAll();
          continue;
        }
        const auto found = FConnections.find(fd);
        if (found != FConnections.end() && !Serve(fd, found->second))
          Close(fd);
      }
    }
  }

  int FListener = -1;
  int FPoll = -1;
  std::string FDirectory;
  bool FCookies = false;
  std::unordered_map<int, TConnection> FConnections;
};

} // namespace

int main(int argc, char** argv) {
  std::string seedsFile;
  TSite site;
  int onePageHosts = 0;
  int slowHosts = 0;
  int slowMs = 25000;
  bool directory = false;
  bool cookies = false;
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
    else if (arg == "--subresources")
      site.Subresources = true;
    else if (arg == "--slow-hosts")
      slowHosts = std::stoi(next());
    else if (arg == "--slow-ms")
      slowMs = std::stoi(next());
    else if (arg == "--one-page-hosts")
      onePageHosts = std::stoi(next());
    else if (arg == "--directory")
      directory = true;
    else if (arg == "--cookies")
      cookies = true;
    else {
      std::cerr << "usage: site_server --seeds FILE [--hosts H] [--pages P] [--deep-links] [--page-mb M] [--subresources] | --seeds FILE --one-page-hosts N [--directory] [--cookies]\n";
      return 2;
    }
  }
  if (onePageHosts > 0) {
    if (seedsFile.empty() || onePageHosts > 1000000) {
      std::cerr << "usage: site_server --seeds FILE --one-page-hosts N (1..1000000) [--directory] [--cookies]\n";
      return 2;
    }
    static TOnePageHosts hosts;
    const int port = hosts.Listen();
    if (port <= 0) {
      std::cerr << "cannot listen on the loopback device: " << std::strerror(errno) << "\n";
      return 1;
    }
    if (directory)
      hosts.SetDirectory(onePageHosts, port);
    hosts.SetCookies(cookies);
    hosts.Start();
    {
      std::ofstream seeds(seedsFile, std::ios::trunc);
      if (directory)
        seeds << "http://" << TOnePageHosts::DirectoryHost << ":" << port << "/\n";
      else
        for (int h = 0; h < onePageHosts; ++h)
          seeds << "http://" << TOnePageHosts::Address(h) << ":" << port << "/\n";
    }
    std::cout << "ready " << onePageHosts << " hosts of one page" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::_Exit(0);
  }
  if (seedsFile.empty() || site.Hosts < 1 || site.Hosts > 250 || site.Pages < 1 || site.PageMB < 0 || slowHosts < 0 || slowHosts > 250 ||
      slowMs < 0) {
    std::cerr << "usage: site_server --seeds FILE [--hosts H (1..250)] [--pages P] [--slow-hosts S (0..250) [--slow-ms MS]]\n";
    return 2;
  }

  std::vector<std::unique_ptr<THost>> hosts;
  // A listening host on address, kept in hosts; its base URL, "" when it cannot listen.
  const auto listen = [&hosts](const std::string& address) -> std::string {
    auto host = std::make_unique<THost>();
    const int port = host->Listen(address);
    if (port <= 0) {
      std::cerr << "cannot listen on " << address << "\n";
      return "";
    }
    hosts.push_back(std::move(host));
    return "http://" + address + ":" + std::to_string(port);
  };
  for (int h = 0; h < site.Hosts; ++h) {
    site.Bases.push_back(listen("127.0.1." + std::to_string(h + 1)));
    if (site.Bases.back().empty())
      return 1;
  }
  for (int s = 0; s < slowHosts; ++s) {
    site.SlowBases.push_back(listen("127.0.2." + std::to_string(s + 1)));
    if (site.SlowBases.back().empty())
      return 1;
    THost& host = *hosts.back();
    host.SetDelayMs(slowMs);
    host.Add("/", "<html><head><title>Slow host " + std::to_string(s) + "</title></head><body>\n<div class=\"contact\">Mail: info@slow" +
                      std::to_string(s) + ".example.com</div>\n</body></html>");
  }
  if (site.PageMB > 0)
    site.BigFiller = std::make_shared<const std::string>(Filler(static_cast<size_t>(site.PageMB) << 20, 0));
  size_t bytes = 0;
  for (int h = 0; h < site.Hosts; ++h) {
    THost& host = *hosts[static_cast<size_t>(h)];
    if (site.DeepLinks)
      host.SetDelayMs(h % 4);
    host.Add("/", site.Index(h));
    if (site.Subresources) {
      host.Add("/s.css", "p { margin: 1em; }\n", nullptr, false, "text/css");
      host.Add("/s.js", "document.documentElement.dataset.ready = '1';\n", nullptr, false, "text/javascript");
      // The smallest GIF: one transparent pixel.
      host.Add("/i.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
                                     "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 43),
               nullptr, false, "image/gif");
    }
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
  std::cout << "ready " << site.Hosts << " hosts x " << site.Pages << " pages, " << bytes / (1024 * 1024) << " MB";
  if (slowHosts > 0)
    std::cout << ", " << slowHosts << " slow hosts answering after " << slowMs << " ms";
  std::cout << std::endl;
  // Serves until the controlling side closes stdin.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The process ends here; the connection threads go with it.
  std::_Exit(0);
}
