#pragma once

// A shared library opened on its first use rather than linked: its load (and its
// dependencies') stays off the start-up path. Only the library's header types are used at
// build time; every function comes from the opened file through one table of the caller's,
// filled once. The file name is the soname of the library the build found.

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>

namespace velto {

/// Why a library file cannot serve.
struct LibraryFailure {
    enum class Kind { notLoaded, missingFunction };
    Kind kind = Kind::notLoaded;
    QString detail; ///< the loader's reason, or the name of the missing function

    /// "The <title> (<file>) could not be loaded: <reason>" or "… has no <function>".
    QString message(const QString& title, const char* fileName) const;
    bool operator==(const LibraryFailure&) const = default;
};

namespace detail {
void* openLibraryFile(const char* fileName, QString& why);
void* librarySymbol(void* handle, const char* name);
void closeLibraryFile(void* handle);
} // namespace detail

/// Opens `fileName` and fills `table` through `bindAll(bind)`, which calls
/// `bind(table.slot, "name")` for every function. A file that lacks one is closed again and
/// the table must not be used.
template <typename Table, typename BindAll>
std::optional<LibraryFailure> openLibrary(const char* fileName, Table& table, BindAll&& bindAll) {
    QString why;
    void* handle = detail::openLibraryFile(fileName, why);
    if (!handle) {
        return LibraryFailure{LibraryFailure::Kind::notLoaded, why};
    }
    std::optional<LibraryFailure> missing;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            detail::librarySymbol(handle, name));
        if (!slot && !missing) {
            missing =
                LibraryFailure{LibraryFailure::Kind::missingFunction, QString::fromUtf8(name)};
        }
    };
    bindAll(table, bind);
    if (missing) {
        detail::closeLibraryFile(handle);
    }
    return missing;
}

/// The program's one table of a library, opened by the first `get` on any thread (later
/// callers wait for the first). A failure stays: every later `get` gives it again. The handle
/// is never closed: such libraries keep process-wide state (TLS, Kerberos, threads) that
/// cannot be unloaded.
template <typename Table>
class LibraryOnFirstUse {
public:
    using Opener = std::optional<LibraryFailure> (*)(const char* fileName, Table& table);

    LibraryOnFirstUse(const char* fileName, Opener opener)
        : m_fileName(fileName), m_opener(opener) {}
    LibraryOnFirstUse(const LibraryOnFirstUse&) = delete;
    LibraryOnFirstUse& operator=(const LibraryOnFirstUse&) = delete;

    /// The table, or the reason there is none.
    const Table* get(std::optional<LibraryFailure>* failure = nullptr) {
        if (const Table* table = m_ready.load(std::memory_order_acquire)) {
            return table;
        }
        std::call_once(m_opening, [this] {
            m_failure = m_opener(m_fileName, m_table);
            if (!m_failure) {
                m_ready.store(&m_table, std::memory_order_release);
            }
        });
        if (m_failure) {
            if (failure) {
                *failure = m_failure;
            }
            return nullptr;
        }
        return &m_table;
    }

    /// The table once it is open; never opens it.
    const Table* loaded() const { return m_ready.load(std::memory_order_acquire); }

    const char* fileName() const { return m_fileName; }

private:
    const char* m_fileName;
    Opener m_opener;
    std::once_flag m_opening;
    Table m_table{};
    std::optional<LibraryFailure> m_failure;
    // Set once the table is complete: the fast path of every call after the first.
    std::atomic<const Table*> m_ready{nullptr};
};

} // namespace velto
