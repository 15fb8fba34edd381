#pragma once

#include <QString>
#include <QStringList>

// Which windows are never recorded: [privacy] exclude-windows in ~/.config/lumetra/lumetra.conf, a
// comma-separated list. A window is excluded when an entry equals its WM_CLASS instance or class,
// or is found in its title; both ignore case. Where the setting is absent, the common password
// managers and the titles of private browser windows; an empty setting excludes nothing.
class ExcludedWindows {
public:
    static constexpr const char* kDefaultList = "keepassxc, bitwarden, 1password, seahorse, "
                                                "Private Browsing, Incognito, InPrivate, "
                                                "隐私浏览, 无痕";

    ExcludedWindows() = default;
    explicit ExcludedWindows(const QString& list);
    static ExcludedWindows fromSettings();

    bool isEmpty() const { return m_entries.isEmpty(); }
    bool matches(const QString& instance, const QString& className, const QString& title) const;

private:
    QStringList m_entries;
};
