// The Triggering page: its trigger panel, its activation and its help.
#include "PulseGenPage.h"

#include <QGridLayout>
#include <QWidget>
#include <qvp/trace.h>

#include "ConfiguratorHost.h"
#include "TabTrigger.h"

namespace {
constexpr const char* kCaption = "Triggering";
}

CPulseGenPage::CPulseGenPage() : PropertyPage(kCaption) {}

CPulseGenPage::~CPulseGenPage() = default;

bool CPulseGenPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  QWidget* lPageWidget = HasWindow() ? GetWidget() : nullptr;
  // The sheet makes the page's window anew each time it opens: a panel made for an earlier window
  // gets a window in this one.
  if (m_pTriggerTab == nullptr || (lPageWidget != nullptr && !m_pTriggerTab->HasWindow())) {
    if (m_pTriggerTab == nullptr) m_pTriggerTab = std::make_unique<CTabTrigger>(this);
    m_pTriggerTab->Create(lPageWidget);
    if (lPageWidget != nullptr) {
      // The top left corner, at the panel's own size.
      auto* lGrid = qobject_cast<QGridLayout*>(lPageWidget->layout());
      if (lGrid == nullptr) {
        delete lPageWidget->layout();
        lGrid = new QGridLayout(lPageWidget);
      }
      lGrid->setContentsMargins(0, 0, 0, 0);
      lGrid->addWidget(m_pTriggerTab->GetWidget(), 0, 0, Qt::AlignLeft | Qt::AlignTop);
      lGrid->setRowStretch(1, 1);
      lGrid->setColumnStretch(1, 1);
    }
  }
  if (m_pTriggerTab->HasWindow()) {
    m_pTriggerTab->GetWidget()->show();
    m_pTriggerTab->GetWidget()->repaint();
  }
  return true;
}

bool CPulseGenPage::OnSetActive() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  if (lHost == nullptr || lHost->GetCamera() == nullptr) return false;
  if (m_pTriggerTab != nullptr) {
    m_pTriggerTab->RefreshFromCamera();
    if (m_pTriggerTab->HasWindow()) {
      m_pTriggerTab->GetWidget()->show();
      m_pTriggerTab->GetWidget()->repaint();
    }
  }
  return PropertyPage::OnSetActive();
}

void CPulseGenPage::WinHelp(uint32_t aData, uint32_t aCommand) {
  qvp::Trace(
      "OrvexGigE: help request %u (command %u, context %u asked) on page \"%s\"; no help file is installed",
      unsigned(HELP_CONTEXT), unsigned(aCommand), unsigned(aData), kCaption);
}
