#pragma once

// A principal list's own state, the same for every kind of principal: the principals, the
// selection by id and its privileges, the sections the list shows, and the editor and drop
// sheets' requests. A kind supplies its traits (PrincipalTraits<Principal>: the id, the
// text a filter searches, the second section) and its two loads; the kinds' models add
// their apply and their own rules.
//
// Hazard: loads are not serialized. Every privileges load takes a ticket and only the
// latest publishes, and only while its principal is still selected; list loads may overlap
// freely, the later one wins.

#include "Velto/roles/PrincipalListModel.h"

#include <QList>
#include <QPointer>

#include <exception>
#include <optional>

namespace velto {

/// What the list knows of a kind of principal: `ID`, `Privilege`, `EditorRequest`,
/// `idOf(p)`, `searchText(p)` (what the filter finds, ignoring case), `othersTitle()` and
/// `isOther(p)` (the second section, after Users).
template <typename Principal>
struct PrincipalTraits;

template <typename Principal>
class PrincipalList : public PrincipalListModel {
public:
    using Traits = PrincipalTraits<Principal>;
    using ID = typename Traits::ID;
    using Privilege = typename Traits::Privilege;
    using EditorRequest = typename Traits::EditorRequest;

    /// One group of the list: "Users", the kind's others, or "Built-in".
    struct Section {
        QString title;
        QList<Principal> principals;
        bool operator==(const Section&) const = default;
    };

    const QList<Principal>& principals() const { return m_principals; }
    const std::optional<ID>& selectedID() const { return m_selectedID; }
    const QList<Privilege>& privileges() const { return m_privileges; }
    const std::optional<EditorRequest>& editing() const { return m_editing; }
    const std::optional<Principal>& dropping() const { return m_dropping; }

    /// A change of value clears the last principal's privileges and starts one load.
    void setSelectedID(std::optional<ID> id);
    void clearSelection() override { setSelectedID(std::nullopt); }
    /// Every assignment publishes, as requests cannot be compared.
    void setEditing(std::optional<EditorRequest> request);
    void setDropping(std::optional<Principal> principal);
    /// Principals from elsewhere than a load (recorded rows in tests); the selection stays.
    void setPrincipals(QList<Principal> principals);

    /// The principal with that id; none when it is not in the list.
    std::optional<Principal> find(const ID& id) const;
    /// The selected principal; none when gone from the list.
    std::optional<Principal> selected() const;
    /// Users, the others, then Built-in (only while shown or filtering); empty ones left out.
    QList<Section> sections() const;

    /// Loads the list, keeps the selection or picks the signed-in principal (else the first
    /// not built-in), and reads the selection's privileges. Never throws.
    QCoro::Task<void> reload() override;
    /// Loads the selected principal's privileges. Never throws.
    QCoro::Task<void> loadPrivileges();

protected:
    using PrincipalListModel::PrincipalListModel;

    /// The kind's list load; throws what the server says.
    virtual QCoro::Task<QList<Principal>> fetchPrincipals() = 0;
    /// The kind's privileges load for one principal; throws what the server says.
    virtual QCoro::Task<QList<Privilege>> fetchPrivileges(Principal principal) = 0;

private:
    QList<Principal> m_principals;
    std::optional<ID> m_selectedID;
    QList<Privilege> m_privileges;
    std::optional<EditorRequest> m_editing;
    std::optional<Principal> m_dropping;
};

// ---- Templates ----

template <typename Principal>
void PrincipalList<Principal>::setSelectedID(std::optional<ID> id) {
    if (!assign(m_selectedID, std::move(id))) {
        return;
    }
    // The last principal's privileges never show under this one, where their Revoke would
    // aim at the wrong principal; the load starts in the same publication.
    m_privileges.clear();
    m_privilegesError.reset();
    m_privilegesLoading = selected().has_value();
    emit changed();
    loadPrivileges();
}

template <typename Principal>
void PrincipalList<Principal>::setEditing(std::optional<EditorRequest> request) {
    m_editing = std::move(request);
    emit changed();
}

template <typename Principal>
void PrincipalList<Principal>::setDropping(std::optional<Principal> principal) {
    if (assign(m_dropping, std::move(principal))) {
        emit changed();
    }
}

template <typename Principal>
void PrincipalList<Principal>::setPrincipals(QList<Principal> principals) {
    if (assign(m_principals, std::move(principals))) {
        emit changed();
    }
}

template <typename Principal>
std::optional<Principal> PrincipalList<Principal>::find(const ID& id) const {
    for (const Principal& principal : m_principals) {
        if (Traits::idOf(principal) == id) {
            return principal;
        }
    }
    return std::nullopt;
}

template <typename Principal>
std::optional<Principal> PrincipalList<Principal>::selected() const {
    return m_selectedID ? find(*m_selectedID) : std::nullopt;
}

template <typename Principal>
QList<typename PrincipalList<Principal>::Section> PrincipalList<Principal>::sections() const {
    Section users{QStringLiteral("Users"), {}}, others{Traits::othersTitle(), {}},
        builtIn{QStringLiteral("Built-in"), {}};
    for (const Principal& principal : m_principals) {
        if (!m_filter.isEmpty() &&
            !Traits::searchText(principal).contains(m_filter, Qt::CaseInsensitive)) {
            continue;
        }
        if (principal.isBuiltIn()) {
            builtIn.principals.append(principal);
        } else if (Traits::isOther(principal)) {
            others.principals.append(principal);
        } else {
            users.principals.append(principal);
        }
    }
    QList<Section> list;
    for (Section* section : {&users, &others}) {
        if (!section->principals.isEmpty()) {
            list.append(std::move(*section));
        }
    }
    // A search finds the server's own principals even while they are hidden.
    if ((m_showsBuiltIn || !m_filter.isEmpty()) && !builtIn.principals.isEmpty()) {
        list.append(std::move(builtIn));
    }
    return list;
}

template <typename Principal>
QCoro::Task<void> PrincipalList<Principal>::reload() {
    QPointer<PrincipalListModel> self(this);
    if (assign(m_isLoading, true)) {
        emit changed();
    }
    QList<Principal> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await fetchPrincipals();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        m_error = PGError::from(failure);
        m_isLoading = false;
        emit changed();
        co_return;
    }
    m_principals = std::move(loaded);
    m_error.reset();
    emit changed();
    if (selected()) {
        co_await loadPrivileges();
        if (!self) {
            co_return;
        }
    } else {
        std::optional<ID> pick;
        for (const Principal& principal : m_principals) {
            if (principal.isCurrentUser) {
                pick = Traits::idOf(principal);
                break;
            }
        }
        if (!pick) {
            for (const Principal& principal : m_principals) {
                if (!principal.isBuiltIn()) {
                    pick = Traits::idOf(principal);
                    break;
                }
            }
        }
        setSelectedID(pick);
    }
    if (assign(m_isLoading, false)) {
        emit changed();
    }
}

template <typename Principal>
QCoro::Task<void> PrincipalList<Principal>::loadPrivileges() {
    QPointer<PrincipalListModel> self(this);
    // Only the latest load may publish, so of two overlapping loads for one principal the
    // older result never overwrites the newer.
    const uint64_t ticket = ++m_privilegesTicket;
    const std::optional<Principal> principal = selected();
    if (!principal) {
        bool different = assign(m_privileges, QList<Privilege>());
        // A running load is stale now and will not clear its flag.
        different |= assign(m_privilegesLoading, false);
        if (different) {
            emit changed();
        }
        co_return;
    }
    const ID id = Traits::idOf(*principal);
    if (assign(m_privilegesLoading, true)) {
        emit changed();
    }
    QList<Privilege> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await fetchPrivileges(*principal);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || ticket != m_privilegesTicket) {
        co_return;
    }
    if (m_selectedID == id) {
        if (failure) {
            m_privilegesError = PGError::from(failure);
        } else {
            m_privileges = std::move(loaded);
            m_privilegesError.reset();
        }
    }
    m_privilegesLoading = false;
    emit changed();
}

} // namespace velto
