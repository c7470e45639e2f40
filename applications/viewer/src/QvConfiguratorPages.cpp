// The triggering page in its least form.
#include "QvConfiguratorPages.h"

CPulseGenPage::CPulseGenPage() : PropertyPage("Triggering") {}
CPulseGenPage::~CPulseGenPage() = default;
