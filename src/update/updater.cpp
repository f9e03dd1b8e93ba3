#include "update/updater.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "common/endpoints.h"
#include "common/http.h"
#include "common/json_read.h"
#include "common/paths.h"
#include "common/text.h"
#include "update/package_origin.h"
#include "update/release_signature.h"

extern char **environ;

namespace norvo {

template <class V>
void describe(V &v, UpdateInfo &i)
{
    v.field("version", i.version);
    v.field("min_version", i.min_version, Need::Defaulted);
    v.field("url", i.url);
    v.field("sha256", i.sha256, Need::Defaulted);
    v.field("changelog", i.changelog, Need::Defaulted);
    v.field("mandatory", i.mandatory, Need::Defaulted);
    v.field("signature", i.signature, Need::Defaulted);
}

namespace {

using UpdateSender = Channel<UpdateState>::Sender;

constexpr long MANIFEST_TIMEOUT_MS = 10'000;
constexpr long DOWNLOAD_TIMEOUT_MS = 120'000;

// ---- versions ----

std::vector<std::uint32_t> version_numbers(std::string_view text)
{
    // "1.2-beta.x.4" gives {1, 2, 4}: "2-beta" counts as 2, and "x" adds nothing, so the 4 moves
    // up to third place. Text without digits gives an empty list.
    std::vector<std::uint32_t> numbers;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // After a final dot, start equals the text's length, which substr still accepts; the empty
        // piece then adds no number.
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        piece = trim(piece);
        size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9')
            ++digits;
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + digits, value);
        // A number too large for 32 bits, such as 4294967296, sets ec and is dropped like a piece
        // without digits.
        if (digits > 0 && ec == std::errc() && end == piece.data() + digits)
            numbers.push_back(value);
        if (dot == std::string_view::npos)
            return numbers;
        start = dot + 1;
    }
}

// ---- files ----

std::string describe_errno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return "permission refusée";
    case ENOSPC:
    case EDQUOT:
        return "plus d'espace disque";
    case EROFS:
        return "système de fichiers en lecture seule";
    case ENOENT:
        return "dossier introuvable";
    case ELOOP:
        return "lien symbolique refusé";
    case ENOTDIR:
        return "ce n'est pas un dossier";
    case EIO:
        return "erreur d'entrée-sortie";
    default:
        return std::strerror(err);
    }
}

// Owns one descriptor, with -1 meaning none. It can be moved into a new object but neither copied
// nor assigned, so a descriptor has one owner at a time.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&) = delete;
    ~UniqueFd() { close(); }
    int get() const { return fd_; }
    // Closes now and reports whether the kernel accepted the last writes.
    bool close()
    {
        // The member is cleared before the call, so a second close, or the destructor after an
        // explicit one, does nothing and counts as success. A failed close is not tried again, as
        // the number may already belong to another file.
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The update folder sits in the shared temporary folder: it is used only when it
// is a real folder (a link there is not followed), ours, and closed to others,
// so nobody else can swap the package between its check and its installation.
Result<UniqueFd> open_private_folder(const std::string &folder)
{
    // The checks below look at this open descriptor, not at the path again, and callers work
    // relative to it. What was checked is therefore the folder that gets used, even if the path is
    // changed meanwhile.
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return Failure{folder + " : " + describe_errno(errno)};
    struct stat st {};
    if (fstat(dir.get(), &st) != 0)
        return Failure{folder + " : " + describe_errno(errno)};
    // Any permission bit for group or others is enough to refuse: 0700 passes, while 0750 & 077
    // leaves 050.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return Failure{"le dossier " + folder + " n'est pas réservé à l'utilisateur"};
    return dir;
}

// Removes a package of that name left by an earlier run, so that after a
// refused download nothing remains that could be installed.
void remove_package_file(const std::string &folder, const std::string &name)
{
    auto dir = open_private_folder(folder);
    if (dir.ok())
        unlinkat(dir.value().get(), name.c_str(), 0);
}

std::string temporary_name()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return ".package-" + std::to_string(getpid()) + "-" + std::to_string(random());
}

// A new file of a random name in the folder, 0600 until it is complete.
int create_temporary_file(int dir_fd, std::string &name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        name = temporary_name();
        fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try, eight at most. On any other error errno
        // is left for the caller to describe, and name holds the last one tried.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Writes the file under a temporary name and renames it into place once complete
// and flushed: the package name only ever holds a whole, verified file.
Result<std::string> write_package_file(const std::string &folder, const std::string &name, std::string_view content)
{
    const std::string CREATE = "Écriture setup impossible : ";
    auto dir = open_private_folder(folder);
    if (!dir.ok())
        return Failure{CREATE + dir.error()};
    const int dir_fd = dir.value().get();

    std::string tmp;
    UniqueFd file(create_temporary_file(dir_fd, tmp));
    if (file.get() < 0)
        return Failure{CREATE + describe_errno(errno)};

    auto fail = [&](const std::string &prefix, int err) -> Result<std::string> {
        file.close();
        unlinkat(dir_fd, tmp.c_str(), 0);
        return Failure{prefix + describe_errno(err)};
    };
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("Copie setup échouée : ", n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (fsync(file.get()) != 0 || fchmod(file.get(), 0600) != 0 || !file.close())
        return fail("Copie setup échouée : ", errno);
    if (renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0)
        return fail(CREATE, errno);
    return folder + "/" + name;
}

// ---- download ----

std::string sha256_hex(std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    // A failed digest returns an empty string, which cannot equal the 64-character hash it is
    // compared with.
    if (EVP_Digest(data.data(), data.size(), md.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 0xA7 gives index 10, "a", then 7, "7".
        hex += DIGITS[md[i] >> 4];
        hex += DIGITS[md[i] & 15];
    }
    return hex;
}

bool is_sha256_hex(std::string_view s)
{
    // 32 bytes make 64 digits. Capitals are refused, so the caller lowers the case first.
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The package, fetched over HTTPS and kept only when it is exactly the file the
// manifest names by its SHA-256; the cause of a refusal otherwise.
Result<std::string> download_package(const UpdateInfo &info)
{
    if (!starts_with(ascii_lower(info.url), "https://"))
        return Failure{"adresse non sécurisée, seul https est accepté"};
    if (!info.sha256)
        return Failure{"empreinte SHA-256 absente du manifeste, fichier refusé"};
    const std::string expected = ascii_lower(trim(*info.sha256));
    if (!is_sha256_hex(expected))
        return Failure{"empreinte SHA-256 du manifeste invalide"};

    HttpRequest request;
    request.url = info.url;
    request.total_timeout_ms = DOWNLOAD_TIMEOUT_MS;
    auto response = http_get(request);
    if (!response.ok())
        return Failure{response.error()};
    if (sha256_hex(response.value().body) != expected)
        return Failure{"l'empreinte SHA-256 du fichier reçu ne correspond pas au manifeste, fichier refusé"};
    return std::move(response.value().body);
}

// ---- worker ----

void send(const UpdateSender &tx, auto state)
{
    // Wraps any one of the state structs. It returns nothing, which lets the worker report and
    // leave in a single return statement.
    tx.send(UpdateState{std::move(state)});
}

void check_and_download(const UpdateSender &tx, const std::string &manifest_url, const UpdaterSettings &settings)
{
    // Only the package system can replace a packaged program; any other build
    // (a build folder, a copy) would download what it cannot install.
    if (!installed_from_package())
        return send(tx, UpdateState::Idle{});
    send(tx, UpdateState::Checking{});
    HttpRequest request;
    request.url = manifest_url;
    request.total_timeout_ms = MANIFEST_TIMEOUT_MS;
    auto response = http_get(request);
    if (!response.ok())
        return send(tx, UpdateState::Failed{"Erreur vérification version : " + response.error()});
    const std::string &text = response.value().body;
    if (!is_valid_utf8(text))
        return send(tx, UpdateState::Failed{"Réponse illisible : le texte reçu n'est pas de l'UTF-8 valide"});
    auto manifest = parse_json_as<UpdateInfo>(text);
    if (!manifest.ok())
        return send(tx, UpdateState::Failed{"JSON de mise à jour invalide : " + manifest.error()});
    const UpdateInfo &info = manifest.value();
    if (!is_newer(info.version, CURRENT_VERSION))
        return send(tx, UpdateState::Idle{});
    send(tx, UpdateState::Available{info});

    // A failure here shows when the file is written.
    const std::string folder = update_folder();
    make_private_dir(folder);
    const std::string name = package_file_name(info.version);
    send(tx, UpdateState::Downloading{info.version, 0.1f});

    auto body = download_package(info);
    if (!body.ok()) {
        remove_package_file(folder, name);
        return send(tx, UpdateState::Failed{"Échec du téléchargement : " + body.error()});
    }
    const auto signed_by_provider = check_release_signature(body.value(), info.signature, settings.release_public_key);
    if (!signed_by_provider.ok()) {
        remove_package_file(folder, name);
        return send(tx, UpdateState::Failed{"Mise à jour refusée : " + signed_by_provider.error()});
    }
    auto path = write_package_file(folder, name, body.value());
    if (!path.ok()) {
        remove_package_file(folder, name);
        return send(tx, UpdateState::Failed{path.error()});
    }
    send(tx, UpdateState::Ready{path.value(), info.version, info.changelog, std::nullopt});
}

}  // namespace

bool is_newer(std::string_view candidate, std::string_view current)
{
    // Lexicographic order on the number lists: a longer list with an equal prefix is newer.
    return version_numbers(candidate) > version_numbers(current);
}

std::string update_folder() { return temp_folder() + "/norvo-telecom-update"; }

std::string package_file_name(std::string_view version)
{
    std::string name = "norvo-telecom_";
    for (const char c : version) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        name += safe ? c : '_';
    }
    return name + ".deb";
}

UpdaterSettings build_updater_settings()
{
    UpdaterSettings settings;
    settings.release_public_key = std::string(release_public_key());
    return settings;
}

UpdateReceiver start_updater_thread(UpdaterSettings settings)
{
    auto [tx, rx] = Channel<UpdateState>::make();
    std::thread([tx = std::move(tx), settings, url = update_manifest_url()] {
        std::this_thread::sleep_for(settings.start_delay);
        try {
            check_and_download(tx, url, settings);
        } catch (const std::exception &e) {
            send(tx, UpdateState::Failed{std::string("Erreur vérification version : ") + e.what()});
        }
    }).detach();
    return std::move(rx);
}

RestartCommand restart_command_for_self()
{
    return RestartCommand{running_executable(), static_cast<int>(getpid())};
}

bool start_restart_command(const RestartCommand &command)
{
    // The old phone must be gone before the new one starts: a second phone in
    // the session would hand its start to the first and end. Gone is also a
    // zombie its parent has not reaped yet (its bus name and files are closed);
    // after 10 s the program starts anyway. The path arrives as $2, so no
    // character in it can change the command.
    static const char SCRIPT[] = "i=0; while [ $i -lt 200 ]; do"
                                 " s=$(sed 's/.*) //; s/ .*//' \"/proc/$1/stat\" 2>/dev/null) || break;"
                                 " [ -z \"$s\" ] || [ \"$s\" = Z ] && break; i=$((i + 1)); sleep 0.05; done;"
                                 " exec \"$2\"";
    std::string sh = "/bin/sh", dash_c = "-c", script = SCRIPT, name = "norvo-telecom-restart";
    std::string waited = std::to_string(command.wait_for_pid), program = command.program_path;
    char *argv[] = {sh.data(), dash_c.data(), script.data(), name.data(), waited.data(), program.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // A session of its own, so the shell outlives this process and its terminal;
    // default signal handling and no inherited descriptors beyond the standard ones.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    const int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return err == 0;
}

void restart_program(const RestartCommand &command)
{
    start_restart_command(command);
    std::_Exit(0);
}

}  // namespace norvo
