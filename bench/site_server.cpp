// A generated web site for the crawl benchmark, served from loopback addresses so that every host is a
// host of its own: host h (1..H) listens on 127.0.1.h. Each host has an index page "/" linking to its
// P pages "/p/N.html"; a page is about 8 KB of text (every twentieth about 100 KB) with one e-mail address,
// ten links to further pages of its host and two links to pages of other hosts.
//
//   site_server --seeds FILE [--hosts H] [--pages P] [--threads T]
//
// Writes the index addresses to FILE (one a line), prints "ready" and serves until stdin closes or it is
// killed. Pages are built once at start; a request costs a look-up and a send.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  std::vector<std::string> Bases; // "http://127.0.1.h:port"

  std::string Index(int host) const {
    std::string body = "<html><head><title>Host " + std::to_string(host) + "</title></head><body><h1>Index</h1>\n";
    for (int p = 0; p < Pages; ++p)
      body += "<a href=\"/p/" + std::to_string(p) + ".html\">page " + std::to_string(p) + "</a>\n";
    body += "</body></html>";
    return body;
  }

  std::string Page(int host, int page) const {
    std::string body = "<html><head><title>Host " + std::to_string(host) + " page " + std::to_string(page) + "</title></head><body>\n";
    body += "<div class=\"contact\">Mail: info" + std::to_string(page) + "@host" + std::to_string(host) + ".example.com</div>\n";
    for (int k = 1; k <= 10; ++k)
      body += "<a href=\"/p/" + std::to_string((page + k) % Pages) + ".html\">next " + std::to_string(k) + "</a>\n";
    for (int k = 1; k <= 2; ++k) {
      const int other = (host + k * 7) % Hosts;
      body += "<a href=\"" + Bases[static_cast<size_t>(other)] + "/p/" + std::to_string((page * 3 + k) % Pages) + ".html\">partner</a>\n";
    }
    body += Filler(page % 20 == 19 ? 100 * 1024 : 7 * 1024, host * 1000 + page);
    body += "</body></html>";
    return body;
  }
};

} // namespace

int main(int argc, char** argv) {
  std::string seedsFile;
  TSite site;
  int threads = 16;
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
    else if (arg == "--threads")
      threads = std::stoi(next());
    else {
      std::cerr << "usage: site_server --seeds FILE [--hosts H] [--pages P] [--threads T]\n";
      return 2;
    }
  }
  if (seedsFile.empty() || site.Hosts < 1 || site.Hosts > 250 || site.Pages < 1) {
    std::cerr << "usage: site_server --seeds FILE [--hosts H (1..250)] [--pages P] [--threads T]\n";
    return 2;
  }

  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (int h = 0; h < site.Hosts; ++h) {
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    const std::string address = "127.0.1." + std::to_string(h + 1);
    const int port = server->bind_to_any_port(address);
    if (port <= 0) {
      std::cerr << "cannot listen on " << address << "\n";
      return 1;
    }
    site.Bases.push_back("http://" + address + ":" + std::to_string(port));
    servers.push_back(std::move(server));
  }
  size_t bytes = 0;
  for (int h = 0; h < site.Hosts; ++h) {
    auto pages = std::make_shared<std::vector<std::string>>();
    for (int p = 0; p < site.Pages; ++p)
      pages->push_back(site.Page(h, p));
    auto index = std::make_shared<std::string>(site.Index(h));
    for (const auto& page : *pages)
      bytes += page.size();
    servers[static_cast<size_t>(h)]->Get(R"(/p/(\d+)\.html)", [pages](const httplib::Request& request, httplib::Response& response) {
      const size_t page = std::stoul(request.matches[1].str());
      if (page >= pages->size()) {
        response.status = 404;
        return;
      }
      response.set_content((*pages)[page], "text/html");
    });
    servers[static_cast<size_t>(h)]->Get("/", [index](const httplib::Request&, httplib::Response& response) {
      response.set_content(*index, "text/html");
    });
  }
  std::vector<std::thread> listeners;
  for (auto& server : servers)
    listeners.emplace_back([&server] { server->listen_after_bind(); });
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
  for (auto& server : servers)
    server->stop();
  for (auto& listener : listeners)
    listener.join();
  return 0;
}
