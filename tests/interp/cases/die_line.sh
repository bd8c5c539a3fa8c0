# die and warn add the place, unless the message ends in a newline.
printf 'warn "careful";\nwarn "plain\\n";\n\ndie "stop";\n' > d.zs
zest d.zs
