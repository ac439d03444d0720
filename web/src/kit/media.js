// The static media of the pages.
import logoUrl from '../assets/logo/logo.png'
import logoLetteringUrl from '../assets/logo/logo-lettering.png'
import chimeUrl from '../assets/sounds/chime.wav'

export { logoUrl, logoLetteringUrl, chimeUrl }
