// The static media of the pages.
import logoUrl from '../assets/logo/logo.png'
import logoLetteringUrl from '../assets/logo/logo-lettering.png'
import chimeUrl from '../assets/sounds/chime.wav'
// The same pictures at 256 pixels for the places that show them small (the rail, the radar's
// centre): the main window's first frame waited for the 1024-pixel ones to be decoded.
import logoSmallUrl from '../assets/logo/logo-256.png'
import logoLetteringSmallUrl from '../assets/logo/logo-lettering-256.png'

export { logoUrl, logoLetteringUrl, logoSmallUrl, logoLetteringSmallUrl, chimeUrl }
