# Each argument is one word: prefixes, failures and clones.
unmangle _Z3fooi hello ._Z3fooi .._Z3fooi '$_Z3fooi' __Z3fooi _ZN1A1fEv.constprop.0 _Z '' 'a b'
