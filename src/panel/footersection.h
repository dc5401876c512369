#pragma once

#include <QWidget>

// The last line: the program's name and version, and Quit. Nothing in it changes while the
// panel lives, so it has no update.
class FooterSection : public QWidget
{
    Q_OBJECT

public:
    explicit FooterSection(QWidget *parent = nullptr);

signals:
    void quitClicked();
};
