#pragma once

#include "peripheral/linktuning.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

// The low-latency switch among the panel's tools: the box, which phones to suit, what it costs
// and gives, and what the adapter has now or why it could not be set.
class LinkSection : public QWidget
{
    Q_OBJECT
public:
    explicit LinkSection(LinkTuning &link, QWidget *parent = nullptr);

    // The state line's text for the switch's state, as the panel shows it.
    static QString stateText(const LinkTuning &link);

private:
    void refresh();
    LinkTuning::Choice chosenFamily() const;

    LinkTuning &m_link;
    QCheckBox *m_box = nullptr;
    QComboBox *m_family = nullptr;
    QLabel *m_state = nullptr;
};
