#include "support/mariadb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "support/process.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* installProgram = "/usr/bin/mariadb-install-db";
constexpr const char* serverProgram = "/usr/sbin/mariadbd";
constexpr const char* judgeUser = "judge";
constexpr const char* judgePassword = "Tz7-judge-secret";

// Every server still running, killed when the program ends whichever way a
// test left it.
std::mutex liveLock;
std::set<pid_t> live;

void killLive()
{
    std::lock_guard<std::mutex> hold(liveLock);
    for (pid_t group : live) ::kill(-group, SIGKILL);
    live.clear();
}

void remember(pid_t group)
{
    static bool registered = (std::atexit(killLive), true);
    (void)registered;
    std::lock_guard<std::mutex> hold(liveLock);
    live.insert(group);
}

void forget(pid_t group)
{
    std::lock_guard<std::mutex> hold(liveLock);
    live.erase(group);
}

// A port that is free on 127.0.0.1 now.
unsigned freePort()
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    unsigned port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

MYSQL* administrator(const std::string& socketPath)
{
    MYSQL* connection = mysql_init(nullptr);
    unsigned timeout = 5;
    mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(connection, MYSQL_OPT_READ_TIMEOUT, &timeout);
    if (mysql_real_connect(connection, "localhost", "root", nullptr, nullptr, 0, socketPath.c_str(), 0) != nullptr)
        return connection;
    mysql_close(connection);
    return nullptr;
}

} // namespace

std::unique_ptr<MariadbServer> MariadbServer::start(const std::vector<std::string>& extraAddresses, std::string& why)
{
    if (access(installProgram, X_OK) != 0 || access(serverProgram, X_OK) != 0) {
        why = "no MariaDB server on this machine (apt-get install mariadb-server)";
        return nullptr;
    }
    std::unique_ptr<MariadbServer> server(new MariadbServer);
    std::string pattern = (fs::temp_directory_path() / "checker-mariadb-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "cannot make a temporary folder";
        return nullptr;
    }
    server->folder_ = pattern;
    server->addresses_ = {"127.0.0.1"};
    server->addresses_.insert(server->addresses_.end(), extraAddresses.begin(), extraAddresses.end());
    server->port_ = freePort();

    std::string data = server->folder_ + "/data";
    ProcessRequest install;
    install.program = installProgram;
    install.argv = {installProgram, "--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=normal",
                    "--skip-test-db", "--skip-name-resolve",
                    // Small, as the server that runs on it, and with temporary
                    // files of its own: suites start several at once.
                    "--innodb-buffer-pool-size=32M", "--innodb-log-file-size=8M", "--tmpdir=" + server->folder_};
    // As root the server runs as root too: the data folder is the test's.
    if (getuid() == 0) install.argv.push_back("--user=root");
    install.timeoutSeconds = 120;
    // A bootstrap that fails once is tried again afresh before the test
    // skips for want of a server.
    ProcessResult installed;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ignored;
        fs::remove_all(data, ignored);
        installed = runProcess(install);
        if (installed.exitCode() == 0) break;
    }
    if (installed.exitCode() != 0) {
        why = "mariadb-install-db failed: " + installed.standardError + installed.standardOutput;
        return nullptr;
    }
    if (!server->launch(why)) return nullptr;

    server->optionFile_ = server->folder_ + "/judge.cnf";
    std::ofstream(server->optionFile_) << "[client]\nuser=" << judgeUser << "\npassword=" << judgePassword << "\n";
    fs::permissions(server->optionFile_, fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string& sql : {std::string("CREATE USER '") + judgeUser + "'@'%' IDENTIFIED BY '" + judgePassword + "'",
                                   std::string("CREATE DATABASE ") + database,
                                   std::string("GRANT ALL ON ") + database + ".* TO '" + judgeUser + "'@'%'"}) {
        std::vector<std::string> rows = server->query(sql);
        if (!rows.empty() && rows[0].starts_with("<error>")) {
            why = sql + ": " + rows[0];
            return nullptr;
        }
    }
    return server;
}

bool MariadbServer::launch(std::string& why)
{
    std::string bind;
    for (const std::string& address : addresses_) bind += (bind.empty() ? "" : ",") + address;
    std::vector<std::string> words = {serverProgram,
                                      "--no-defaults",
                                      "--datadir=" + folder_ + "/data",
                                      "--socket=" + folder_ + "/socket",
                                      "--pid-file=" + folder_ + "/server.pid",
                                      "--log-error=" + folder_ + "/server.log",
                                      "--port=" + std::to_string(port_),
                                      "--bind-address=" + bind,
                                      "--skip-name-resolve",
                                      "--tmpdir=" + folder_,
                                      "--innodb-buffer-pool-size=32M",
                                      "--innodb-log-file-size=8M",
                                      "--max-connections=400",
                                      // Not 0, so that a test may lower it while the server runs.
                                      "--max-user-connections=1000",
                                      "--innodb-flush-log-at-trx-commit=2"};
    if (getuid() == 0) words.push_back("--user=root");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A group of its own, so that one signal reaches everything it starts.
        setpgid(0, 0);
        // Gone with the test program, however that ends (a crash included).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int nothing = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(nothing, fd);
        close_range(3, ~0u, 0);
        execv(serverProgram, argv.data());
        _exit(127);
    }
    if (child < 0) {
        why = "cannot start mariadbd";
        return false;
    }
    setpgid(child, child);
    pid_ = child;
    remember(child);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (MYSQL* connection = administrator(folder_ + "/socket")) {
            mysql_close(connection);
            return true;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            forget(child);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream log(folder_ + "/server.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    why = "mariadbd did not come up:\n" + text;
    kill();
    return false;
}

MariadbServer::~MariadbServer()
{
    kill();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void MariadbServer::stop()
{
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    forget(pid_);
    pid_ = -1;
}

void MariadbServer::kill()
{
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    forget(pid_);
    pid_ = -1;
}

bool MariadbServer::restart()
{
    stop();
    std::string why;
    return launch(why);
}

std::string MariadbServer::url(const std::string& host) const
{
    return "mariadb://" + host + ":" + std::to_string(port_) + "/" + database + "?options=" + optionFile_;
}

std::string MariadbServer::freshDatabase(const std::string& name, const std::string& host) const
{
    query("CREATE DATABASE " + name);
    query("GRANT ALL ON " + name + ".* TO '" + judgeUser + "'@'%'");
    return "mariadb://" + host + ":" + std::to_string(port_) + "/" + name + "?options=" + optionFile_;
}

namespace {

std::vector<std::string> rowsOf(MYSQL* connection, const std::string& sql)
{
    if (connection == nullptr) return {"<error> cannot connect as the administrator"};
    std::vector<std::string> rows;
    if (mysql_query(connection, sql.c_str()) != 0) {
        rows.push_back(std::string("<error> ") + mysql_error(connection));
    } else if (MYSQL_RES* result = mysql_store_result(connection)) {
        unsigned columns = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            unsigned long* lengths = mysql_fetch_lengths(result);
            std::string line;
            for (unsigned i = 0; i < columns; ++i) {
                if (i > 0) line += '|';
                line += row[i] != nullptr ? std::string(row[i], lengths[i]) : std::string("NULL");
            }
            rows.push_back(line);
        }
        mysql_free_result(result);
    }
    return rows;
}

} // namespace

std::vector<std::string> MariadbServer::query(const std::string& sql) const
{
    MYSQL* connection = administrator(socketPath());
    std::vector<std::string> rows = rowsOf(connection, sql);
    if (connection != nullptr) mysql_close(connection);
    return rows;
}

AdminSession::AdminSession(const MariadbServer& server) : connection_(administrator(server.socketPath())) {}

AdminSession::~AdminSession()
{
    if (connection_ != nullptr) mysql_close(connection_);
}

std::vector<std::string> AdminSession::query(const std::string& sql) { return rowsOf(connection_, sql); }

namespace {

int loopbackSocket(unsigned port, bool listening)
{
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int done = listening ? bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address)
                         : connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (done != 0 || (listening && listen(socket, 64) != 0)) {
        close(socket);
        return -1;
    }
    return socket;
}

} // namespace

DelayingProxy::DelayingProxy(unsigned targetPort, std::chrono::milliseconds delay) : target_(targetPort), delay_(delay)
{
    listener_ = loopbackSocket(0, true);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (listener_ >= 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept(); });
}

DelayingProxy::~DelayingProxy()
{
    stopping_ = true;
    acceptor_.join();
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int socket : sockets_) shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& pass : passes_) pass.join();
    for (int socket : sockets_) close(socket);
    if (listener_ >= 0) close(listener_);
}

void DelayingProxy::accept()
{
    while (!stopping_ && listener_ >= 0) {
        pollfd poller{listener_, POLLIN, 0};
        if (poll(&poller, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = loopbackSocket(target_, false);
        std::lock_guard<std::mutex> hold(lock_);
        sockets_.push_back(client);
        if (server < 0) {
            shutdown(client, SHUT_RDWR);
            continue;
        }
        sockets_.push_back(server);
        passes_.emplace_back([this, client, server] { pass(client, server, false); });
        passes_.emplace_back([this, client, server] { pass(server, client, true); });
    }
}

void DelayingProxy::pass(int from, int to, bool delayed)
{
    char buffer[65536];
    while (!stopping_) {
        pollfd poller{from, POLLIN, 0};
        if (poll(&poller, 1, 50) <= 0) continue;
        ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (delayed) std::this_thread::sleep_for(delay_);
        for (ssize_t sent = 0; sent < n;) {
            ssize_t m = send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) return;
            sent += m;
        }
    }
    shutdown(to, SHUT_WR);
}

} // namespace testing_support
