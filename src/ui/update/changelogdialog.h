#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTextBrowser;
class UpdateProvider;

// The application's change history, fetched afresh from the release
// repository each time the dialog opens, shown in the interface language.
class ChangelogDialog : public QDialog
{
    Q_OBJECT

public:
    ChangelogDialog(UpdateProvider *provider, QWidget *parent = nullptr);

public slots:
    void onChangelogFetched(QString content, QString error);
    void onLanguageChanged();

private:
    void updateDisplay();

    QTextBrowser *m_browser;
    QLabel *m_loadingLabel;
    QString m_content;
    QString m_error;
};
