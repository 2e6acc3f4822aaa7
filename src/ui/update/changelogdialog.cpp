/*
 * Shows the change history fetched through UpdateProvider: a loading label until changelogFetched
 * arrives, then a text browser. The fetched text and error are kept, so a language switch
 * re-renders the same content through changelogtext::languageView without fetching again.
 */
#include "ui/update/changelogdialog.h"

#include "core/update/changelogtext.h"
#include "core/update/updateprovider.h"
#include "ui/theme/theme.h"
#include "ui/window/languagemanager.h"

#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

ChangelogDialog::ChangelogDialog(UpdateProvider *provider, QWidget *parent)
    : QDialog(parent)
    , m_browser(new QTextBrowser(this))
    , m_loadingLabel(new QLabel(tr("Loading..."), this))
{
    setWindowTitle(tr("Update log"));
    resize(500, 400);
    applyDialogStyle(this);

    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_browser->setOpenExternalLinks(true);
    m_browser->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_loadingLabel);
    layout->addWidget(m_browser);

    // The signal is connected before fetchChangelog() is called, so an answer delivered during
    // that call is still caught.
    connect(provider, &UpdateProvider::changelogFetched, this,
            &ChangelogDialog::onChangelogFetched);
    connect(LanguageManager::instance(), &LanguageManager::languageChanged, this,
            &ChangelogDialog::onLanguageChanged);
    provider->fetchChangelog();
}

void ChangelogDialog::onChangelogFetched(QString content, QString error)
{
    m_content = content;
    m_error = error;
    updateDisplay();
}

void ChangelogDialog::onLanguageChanged()
{
    updateDisplay();
}

void ChangelogDialog::updateDisplay()
{
    m_loadingLabel->hide();
    // An error wins over any content. Empty content without an error shows a plain notice rather
    // than blank Markdown.
    if (!m_error.isEmpty())
        m_browser->setPlainText(tr("load failed: %1").arg(m_error));
    else if (m_content.isEmpty())
        m_browser->setPlainText(tr("No update log"));
    else
        m_browser->setMarkdown(changelogtext::languageView(
            m_content, LanguageManager::instance()->currentLanguage() == LanguageManager::Chinese));
    m_browser->show();
}
