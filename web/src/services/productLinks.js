// The product's web pages opened from the menus, the rail, the about pages and the devices
// page. The site is the build setting VELMAREN_DOC_SITE (handed to the page build; the native
// side opens its "/agreement" and "/privacy" pages); the feedback page has no address in this
// build. A link without an address is not shown.
const site = String(import.meta.env.VITE_VELMAREN_DOC_SITE || '').trim()

export const PRODUCT_LINKS = Object.freeze({
  website: site,
  feedback: '',
  // The agreement and the privacy policy are pages of the site.
  docs: site !== '',
})
