// The product's web pages opened from the menus and the rail. Configuration: empty until this
// build has pages of its own, and an empty address opens nothing.
export const PRODUCT_LINKS = Object.freeze({
  website: '',
  feedback: '',
})
