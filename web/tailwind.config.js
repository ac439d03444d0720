/** @type {import('tailwindcss').Config} */
export default {
  content: ['./*.html', './src/**/*.{vue,js}'],
  // Dark rules apply under the `dark` class that the theme code puts on <html>.
  darkMode: 'class',
  // The utilities' variables (--tw-shadow, --tw-ring-*, transforms, filters...) are set only on
  // the elements that use such a utility, not on every element and its ::before and ::after:
  // fifty custom properties on each element made every style recalculation about three times
  // slower, which long lists (a conversation, the history) felt.
  experimental: { optimizeUniversalDefaults: true },
  theme: {
    extend: {
      colors: {
        primary: {
          DEFAULT: '#0066FF',
          light: '#3375ec',
          deep: '#0042b9',
          dim: 'rgba(0, 102, 255, 0.1)',
        },
        'background-dark': '#090b1a',
        glass: {
          border: 'rgba(255, 255, 255, 0.12)',
          surface: 'rgba(255, 255, 255, 0.02)',
          highlight: 'rgba(255, 255, 255, 0.06)',
        },
      },
      fontFamily: {
        body: ['Space Grotesk', 'Noto Sans SC', 'Noto Sans CJK SC', 'ui-sans-serif', 'system-ui', 'sans-serif'],
      },
      backgroundImage: {
        'cyber-gradient': 'linear-gradient(135deg, #090b1a 0%, #0d1020 50%, #111428 100%)',
        'light-gradient': 'linear-gradient(135deg, #f8fafc 0%, #eff6ff 50%, #f0f9ff 100%)',
        'glass-gradient': 'linear-gradient(180deg, rgba(255, 255, 255, 0.05) 0%, rgba(255, 255, 255, 0.01) 100%)',
      },
      boxShadow: {
        neon: '0 0 24px rgba(0, 102, 255, 0.2), inset 0 0 12px rgba(0, 102, 255, 0.06)',
        'neon-strong': '0 0 40px rgba(0, 102, 255, 0.35), inset 0 0 20px rgba(0, 102, 255, 0.12)',
        glass: '0 8px 32px 0 rgba(0, 0, 0, 0.4)',
      },
      animation: {
        'spin-slow': 'spin 10s linear infinite',
        'spin-reverse': 'spin-reverse 15s linear infinite',
      },
      keyframes: {
        'spin-reverse': { from: { transform: 'rotate(360deg)' }, to: { transform: 'rotate(0deg)' } },
      },
    },
  },
  plugins: [],
}
