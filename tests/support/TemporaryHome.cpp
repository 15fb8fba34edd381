#include "TemporaryHome.h"

#include <QFile>

TemporaryHome::TemporaryHome()
{
    qputenv("HOME", QFile::encodeName(m_folder.path()));
    // It would send the settings elsewhere than HOME.
    qunsetenv("XDG_CONFIG_HOME");
}
